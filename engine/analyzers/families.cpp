// The family vocabulary with each family's unpack command and silent-install switches.
// Commands use tools a user of the family has (7-Zip, innoextract, msitools, cabextract, UPX,
// unshield, dpkg, rpm, unzip); self-extractors that 7-Zip opens through their stub are unpacked by it.
#include "detail.h"

constexpr family_info families[family_count] = {
    {"nsis", "Nullsoft Scriptable Install System installer", "7z x FILE -oDIR", "/S"},
    {"inno", "Inno Setup installer", "innoextract -d DIR FILE", "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART"},
    {"msi", "Windows Installer package", "msiextract -C DIR FILE", "msiexec /i FILE /qn"},
    // A merge module keeps its files in a cabinet stream and has no tables an installer reads alone.
    {"msm", "Windows Installer merge module",
     "7z e FILE -oDIR MergeModule.CABinet && cabextract -d DIR DIR/MergeModule.CABinet", nullptr},
    {"wix-burn", "WiX Burn bundle (setup.exe of WiX 3.6 on)", "cabextract -d DIR FILE", "/quiet /norestart"},
    // unshield unpacks the cabinets; the launcher installs silently: each file gets its own (below).
    {"installshield", "InstallShield setup launcher or cabinet", "unshield -d DIR x FILE", "/s /v\"/qn\""},
    {"squirrel", "Squirrel.Windows Setup.exe", "7z x FILE -oDIR", "--silent"},
    {"msix", "MSIX package (and APPX in the Windows 10 schemas)", "unzip FILE -d DIR", nullptr},
    {"appx", "APPX package of Windows 8", "unzip FILE -d DIR", nullptr},
    {"upx", "program packed by UPX", "upx -d -o DIR/NAME FILE", nullptr},
    {"pyinstaller", "PyInstaller one-file program", nullptr, nullptr},
    {"7z-sfx", "7-Zip self-extractor", "7z x FILE -oDIR", "-y"},
    {"rar-sfx", "RAR self-extractor", "7z x FILE -oDIR", "-s"},
    {"zip-sfx", "zip self-extractor (unzipsfx, WinZip and others)", "unzip FILE -d DIR", nullptr},
    {"cab-sfx", "cabinet self-extractor (IExpress and others)", "cabextract -d DIR FILE", "/Q"},
    {"makeself", "makeself self-extracting shell script", "sh FILE --noexec --target DIR", "--quiet"},
    {"appimage", "AppImage (type 2)", "7z x FILE -oDIR", nullptr},
    {"deb", "Debian package", "dpkg-deb -x FILE DIR", nullptr},
    {"rpm", "RPM package", "rpm2cpio FILE | cpio -idmD DIR", nullptr},
    {"jar", "Java archive", "unzip FILE -d DIR", nullptr},
    {"apk", "Android package", "unzip FILE -d DIR", nullptr},
    {"nupkg", "NuGet package", "unzip FILE -d DIR", nullptr},
    {"vsix", "Visual Studio extension", "unzip FILE -d DIR", "VSIXInstaller /quiet FILE"},
    {"whl", "Python wheel", "unzip FILE -d DIR", nullptr},
    // Packers and protectors that no tool in Debian unpacks.
    {"aspack", "program packed by ASPack", nullptr, nullptr},
    {"fsg", "program packed by FSG", nullptr, nullptr},
    {"mew", "program packed by MEW", nullptr, nullptr},
    {"petite", "program packed by Petite", nullptr, nullptr},
    {"pespin", "program protected by PESpin", nullptr, nullptr},
    {"upack", "program packed by Upack", nullptr, nullptr},
    {"wwpack32", "program packed by WWPack32", nullptr, nullptr},
    {"yoda-crypter", "program protected by yoda's Crypter", nullptr, nullptr},
    {"yoda-protector", "program protected by yoda's Protector", nullptr, nullptr},
    {"mpress", "program packed by MPRESS", nullptr, nullptr},
    {"pecompact", "program packed by PECompact", nullptr, nullptr},
    {"nspack", "program packed by NsPack", nullptr, nullptr},
    {"kkrunchy", "program packed by kkrunchy", nullptr, nullptr},
    {"themida", "program protected by Themida or WinLicense", nullptr, nullptr},
    {"vmprotect", "program protected by VMProtect", nullptr, nullptr},
    {"enigma", "program protected by the Enigma Protector", nullptr, nullptr},
    {"autoit", "AutoIt v3 compiled script", nullptr, nullptr},
};
// InstallShield's launcher, which no tool here unpacks, and its cabinets, which unshield does.
constexpr family_info installshield_launcher = {"installshield", "InstallShield setup launcher", nullptr, "/s /v\"/qn\""};
constexpr family_info installshield_cabinet = {"installshield", "InstallShield cabinet (data1.hdr, data1.cab)",
                                               "unshield -d DIR x FILE", nullptr};

static_assert(index_of(family_id::autoit) == family_count - 1 && families[family_count - 1].name != nullptr,
              "one row per family, in the order of family_id");
