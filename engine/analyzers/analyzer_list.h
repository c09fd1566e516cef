// Every analyzer's file, in the order its analyzers are tried on each container: a line
// TESMOR_ANALYZERS(NAME) is analyzers/NAME.cpp, which defines NAME_analyzers (analyzer.h).
// analyze.cpp makes its list of them from these lines, and the engine's CMakeLists.txt its
// sources. Only the order among analyzers of the same container counts: on an executable, the
// installers whose data sits in a resource or a section come before the archive a stub merely
// carries behind it, and a packer's layer before the UPX inside it; in a zip, the formats with
// more marks before those they contain (an APK has a jar's manifest, a Squirrel package an
// Electron application's app.asar).
TESMOR_ANALYZERS(squirrel)
TESMOR_ANALYZERS(wix_burn)
TESMOR_ANALYZERS(nsis)
TESMOR_ANALYZERS(inno)
TESMOR_ANALYZERS(installshield)
TESMOR_ANALYZERS(appimage)
TESMOR_ANALYZERS(pyinstaller)
TESMOR_ANALYZERS(autoit)
TESMOR_ANALYZERS(py2exe)
TESMOR_ANALYZERS(nuitka)
TESMOR_ANALYZERS(pkg)
TESMOR_ANALYZERS(dotnet_bundle)
TESMOR_ANALYZERS(dotnet)
TESMOR_ANALYZERS(packers)
TESMOR_ANALYZERS(upx)
TESMOR_ANALYZERS(sfx_cab)
TESMOR_ANALYZERS(sfx_7z)
TESMOR_ANALYZERS(sfx_rar)
TESMOR_ANALYZERS(sfx_zip)
TESMOR_ANALYZERS(appx)
TESMOR_ANALYZERS(apk)
TESMOR_ANALYZERS(electron)
TESMOR_ANALYZERS(jar)
TESMOR_ANALYZERS(nupkg)
TESMOR_ANALYZERS(vsix)
TESMOR_ANALYZERS(whl)
TESMOR_ANALYZERS(deb)
TESMOR_ANALYZERS(msi)
TESMOR_ANALYZERS(rpm)
TESMOR_ANALYZERS(makeself)
