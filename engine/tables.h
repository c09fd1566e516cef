// The signature database: 284 rows in three tables, in testing order.
// The first matching row wins, so where one signature is a proper prefix of
// another at the same offset the longer one stands first (HPACK before HPA,
// BZIP-2 before BZIP, every 1A row before the one-byte ARC row, ...).
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "masked.h"
#include "signatures.h"

namespace sigdb {

constexpr sig_entry row(const char* name, const char* extension, unsigned short offset, const char* credit,
                        const char* mime, sig_span s) {
    return {name, extension, credit, s.bytes, static_cast<unsigned char>(s.length), offset, mime};
}

// Authors and rights holders; every row of one format carries the same one.
namespace by {
inline constexpr char ad_infinitum[] = "Ad Infinitum Programs (Nico de Vries)";
inline constexpr char aladdin_systems[] = "Aladdin Systems, Inc. (Raymond Lau)";
inline constexpr char alexander_ratushnyak[] = "Alexander Ratushnyak";
inline constexpr char andrew_filinsky[] = "Andrew Filinsky";
inline constexpr char andrew_tridgell[] = "Andrew Tridgell";
inline constexpr char andy_mcfadden[] = "Andy McFadden";
inline constexpr char att_labs[] = "AT&T Labs";
inline constexpr char bell_labs[] = "AT&T Bell Laboratories";
inline constexpr char berto_destasio[] = "Berto Destasio";
inline constexpr char charles_bloom[] = "Charles Bloom";
inline constexpr char damien_debin[] = "Damien Debin";
inline constexpr char david_bryant[] = "David Bryant";
inline constexpr char david_stafford[] = "David Stafford (Cinematronics)";
inline constexpr char dean_w_cooper[] = "Dean W. Cooper";
inline constexpr char dirk_paehl[] = "Dirk Paehl";
inline constexpr char dmitry_shkarin[] = "Dmitry Shkarin";
inline constexpr char eugene_roshal[] = "Eugene Roshal";
inline constexpr char free_software_foundation[] = "Free Software Foundation";
inline constexpr char gailly_adler[] = "Jean-loup Gailly and Mark Adler";
inline constexpr char gayle_davis[] = "Gayle Davis (SWAG Support Team)";
inline constexpr char george_buyanovsky[] = "George Buyanovsky";
inline constexpr char george_lyapko[] = "George Lyapko";
inline constexpr char gilles_vollant[] = "Gilles Vollant";
inline constexpr char gnu_sharutils[] = "Free Software Foundation (GNU sharutils)";
inline constexpr char harald_feldmann[] = "Harald Feldmann";
inline constexpr char harri_hirvola[] = "Harri Hirvola";
inline constexpr char haruyasu_yoshizaki[] = "Haruyasu Yoshizaki";
inline constexpr char ian_sutton[] = "Ian Sutton";
inline constexpr char ieee[] = "IEEE (POSIX.1)";
inline constexpr char igor_pavlov[] = "Igor Pavlov";
inline constexpr char ilia_grebnov[] = "Ilia Grebnov";
inline constexpr char installshield[] = "InstallShield Software Corporation";
inline constexpr char jan_ondrus[] = "Jan Ondrus";
inline constexpr char jauming_tseng[] = "Jauming Tseng";
inline constexpr char joergen_ibsen[] = "Joergen Ibsen";
inline constexpr char john_robinson[] = "John Robinson";
inline constexpr char jonas_i_hammarberg[] = "Jonas I. Hammarberg";
inline constexpr char jordan_russell[] = "Jordan Russell";
inline constexpr char julian_seward[] = "Julian Seward";
inline constexpr char kazuhiko_miki[] = "Kazuhiko Miki";
inline constexpr char leonid_a_broukhis[] = "Leonid A. Broukhis";
inline constexpr char logitech[] = "Logitech, Inc.";
inline constexpr char malcolm_taylor[] = "Malcolm Taylor";
inline constexpr char marcel_lemke[] = "Marcel Lemke (e-merge GmbH)";
inline constexpr char matt_mahoney[] = "Matt Mahoney";
inline constexpr char maxim_smirnov[] = "Maxim Smirnov";
inline constexpr char michael_schindler[] = "Michael Schindler";
inline constexpr char microsoft[] = "Microsoft Corporation";
inline constexpr char mike_davenport[] = "Mike Davenport";
inline constexpr char myleshi_software[] = "MylesHi! Software";
inline constexpr char nicola_ferioli[] = "Nicola Ferioli";
inline constexpr char nikita_lesnikov[] = "Nikita Lesnikov";
inline constexpr char nogate_consultants[] = "NoGate Consultants";
inline constexpr char nullsoft[] = "Nullsoft, Inc.";
inline constexpr char oberhumer[] = "Markus F.X.J. Oberhumer";
inline constexpr char paul_rutter[] = "Paul Rutter";
inline constexpr char peter_gutmann[] = "Peter Gutmann";
inline constexpr char phystechsoft[] = "PhysTechSoft";
inline constexpr char pkware[] = "PKWARE, Inc. (Phil Katz)";
inline constexpr char przemyslaw_skibinski[] = "Przemyslaw Skibinski";
inline constexpr char rahul_dhesi[] = "Rahul Dhesi";
inline constexpr char red_hat[] = "Red Hat, Inc.";
inline constexpr char rob_northen[] = "Rob Northen Computing";
inline constexpr char robert_k_jung[] = "Robert K. Jung (ARJ Software, Inc.)";
inline constexpr char sami_j_makinen[] = "Sami J. Makinen";
inline constexpr char sawatzki_nischke[] = "Peter Sawatzki and Klaus Peter Nischke";
inline constexpr char sea[] = "System Enhancement Associates, Inc.";
inline constexpr char serge_voskoboynikov[] = "Serge Voskoboynikov";
inline constexpr char sergei_kouzmine[] = "Sergei Kouzmine";
inline constexpr char shin_ichi_tsuruta[] = "Shin-ichi Tsuruta";
inline constexpr char stig_valentini[] = "Stig Valentini";
inline constexpr char technelysium[] = "Technelysium Pty Ltd";
inline constexpr char tilman_liebchen[] = "Tilman Liebchen";
inline constexpr char tobias_svensson[] = "Tobias Svensson";
inline constexpr char tomasz_pawlak[] = "Tomasz Pawlak";
inline constexpr char unix_compress_authors[] = "Spencer W. Thomas, Joseph M. Orost et al.";
inline constexpr char unknown[] = "-- unknown --";
inline constexpr char uwe_herklotz[] = "Uwe Herklotz";
inline constexpr char v_stepanyuk[] = "V. Stepanyuk";
inline constexpr char vadim_yoockin[] = "Vadim Yoockin";
inline constexpr char yaakov_gringeler[] = "Yaakov Gringeler";
inline constexpr char yves_lempereur[] = "Yves Lempereur";
}

// MIME types as the shared MIME-info database (freedesktop.org.xml) or IANA registers them;
// formats with neither are application/octet-stream. Self-extractors are executables.
namespace mime {
inline constexpr char none[] = "application/octet-stream";
inline constexpr char dos_executable[] = "application/x-ms-dos-executable";
inline constexpr char ace[] = "application/x-ace";
inline constexpr char ar[] = "application/x-archive";
inline constexpr char arc[] = "application/x-arc";
inline constexpr char arj[] = "application/x-arj";
inline constexpr char binhex[] = "application/mac-binhex40";
inline constexpr char bzip2[] = "application/x-bzip";
inline constexpr char cab[] = "application/vnd.ms-cab-compressed";
inline constexpr char chm[] = "application/vnd.ms-htmlhelp";
inline constexpr char compress[] = "application/x-compress";
inline constexpr char cpio[] = "application/x-cpio";
inline constexpr char djvu[] = "image/vnd.djvu";
inline constexpr char gzip[] = "application/gzip";
inline constexpr char lha[] = "application/x-lha";
inline constexpr char lzop[] = "application/x-lzop";
inline constexpr char rar[] = "application/vnd.rar";
inline constexpr char rpm[] = "application/x-rpm";
inline constexpr char seven_zip[] = "application/x-7z-compressed";
inline constexpr char shar[] = "application/x-shar";
inline constexpr char stuffit[] = "application/x-stuffit";
inline constexpr char tar[] = "application/x-tar";
inline constexpr char uuencode[] = "text/x-uuencode";
inline constexpr char wavpack[] = "audio/x-wavpack";
inline constexpr char zip[] = "application/zip";
inline constexpr char zoo[] = "application/x-zoo";
}

inline constexpr sig_entry end_row{};

// Texts holding the UHARC self-extractor's magic "UHA".
inline constexpr const char* uharc_sfx = hidden<"UHARC SFX">;
inline constexpr const char* uharc = hidden<"UHARC">;
inline constexpr const char* uha = hidden<"UHA">;

constexpr bool is_hidden(const char* text) { return text == uharc_sfx || text == uharc || text == uha; }

// Searched at every position of the first 204800 bytes of an executable; offset unused.
inline constexpr std::array<sig_entry, sfx_rows + 1> sfx_table{{
    row("ZIP SFX",                                   "EXE/COM/etc.", 0, by::pkware,             mime::dos_executable, sig<"\x50\x4B\x03\x04">),  // 1
    row("ZIP SFX",                                   "EXE/COM/etc.", 0, by::pkware,             mime::dos_executable, sig<"\x50\x4B\x30\x30\x50\x4B">),  // 2
    row("RAR SFX",                                   "EXE/COM/etc.", 0, by::eugene_roshal,      mime::dos_executable, sig<"\x52\x61\x72\x21">),  // 3
    row("ACE SFX",                                   "EXE",          0, by::marcel_lemke,       mime::dos_executable, sig<"\x2A\x2A\x41\x43\x45\x2A\x2A">),  // 4
    row(uharc_sfx,                                   "EXE",          0, by::uwe_herklotz,       mime::dos_executable, sig<"\x55\x48\x41">),  // 5
    row("CAB SFX",                                   "EXE/COM/etc.", 0, by::microsoft,          mime::dos_executable, sig<"\x4D\x53\x43\x46">),  // 6
    row("7-ZIP SFX",                                 "EXE",          0, by::igor_pavlov,        mime::dos_executable, sig<"\x37\x7A\xBC\xAF\x27\x1C">),  // 7
    row("Nullsoft Scriptable Install System (NSIS)", "EXE",          0, by::nullsoft,           mime::dos_executable, sig<"\xAD\xDE\x4E\x75\x6C\x6C\x73\x6F\x66\x74\x49\x6E\x73\x74">),  // 8
    row("Inno Setup",                                "EXE",          0, by::jordan_russell,     mime::dos_executable, sig<"\x49\x6E\x6E\x6F\x53\x65\x74\x75\x70\x4C\x64\x72\x57\x69\x6E\x64\x6F\x77">),  // 9
    row("Install Shield",                            "EXE",          0, by::installshield,      mime::dos_executable, sig<"\x49\x6E\x73\x74\x61\x6C\x6C\x53\x68\x69\x65\x6C\x64\x4D\x53\x49\x44\x65\x6C\x65\x74\x65\x31\x30">),  // 10
    row("LHA SFX",                                   "EXE",          0, by::haruyasu_yoshizaki, mime::dos_executable, sig<"\xE0\x73\x06\x8B\x9F\x04\x4B\xEB">),  // 11
    row("LEO (PakLEO) SFX",                          "EXE",          0, by::unknown,            mime::dos_executable, sig<"\x4C\x45\x4F\x4C\x5A\x57">),  // 12
    row("IMP SFX",                                   "EXE",          0, by::technelysium,       mime::dos_executable, sig<"\x49\x4D\x50\x0A">),  // 13
    row("SqWez SFX",                                 "EXE",          0, by::unknown,            mime::dos_executable, sig<"\x53\x51\x57\x45\x5A">),  // 14
    row("DCA SFX",                                   "EXE",          0, by::unknown,            mime::dos_executable, sig<"\x44\x43\x41\x01">),  // 15
    row("BSA SFX",                                   "EXE",          0, by::phystechsoft,       mime::dos_executable, sig<"\xFF\x42\x53\x47\x00\x00\xFF\x42\x53\x41">),  // 16
    row("Squeeze (SQZ) SFX",                         "EXE",          0, by::jonas_i_hammarberg, mime::dos_executable, sig<"\x48\x4C\x53\x51\x5A">),  // 17
    row("ARJ SFX",                                   "EXE/COM/etc.", 0, by::robert_k_jung,      mime::dos_executable, sig<"\x61\x52\x4A\x73\x66\x58">),  // 18
    row("Romanian Archiver eXpert (RAX) SFX",        "EXE",          0, by::unknown,            mime::dos_executable, sig<"\x55\x4C\x45\x42\x0A">),  // 19
    row("ARHANGEL SFX",                              "EXE",          0, by::george_lyapko,      mime::dos_executable, sig<"\x03\x04\x63\x8E\x8D\xED\xD3\xFF">),  // 20
    row("CHARC SFX",                                 "EXE",          0, by::unknown,            mime::dos_executable, sig<"\x53\x43\x68\x46">),  // 21
    row("QUARK SFX",                                 "EXE",          0, by::unknown,            mime::dos_executable, sig<"\xF4\x79\xC0\x0A\x67\xD3\xDF\x26">),  // 22
    row("Compressia SFX",                            "EXE",          0, by::yaakov_gringeler,   mime::dos_executable, sig<"\x43\x4D\x50\x30\x43\x4D\x50">),  // 23
    row("Ultra Compressor II (UC II) SFX",           "EXE",          0, by::ad_infinitum,       mime::dos_executable, sig<"\x55\x43\x32\x1A">),  // 24
    row("ARS SFX",                                   "EXE",          0, by::v_stepanyuk,        mime::dos_executable, sig<"\x28\x43\x29\x20\x53\x54\x45\x50\x41\x4E\x59\x55">),  // 25
    row("DZIP SFX",                                  "EXE",          0, by::unknown,            mime::dos_executable, sig<"\x44\x7A\x69\x70\x53\x66\x78">),  // 26
    row("JAR SFX",                                   "EXE",          0, by::robert_k_jung,      mime::dos_executable, sig<"\x1A\x4A\x61\x72\x1B\x00">),  // 27
    row("PAQJ SFX",                                  "EXE",          0, by::jan_ondrus,         mime::dos_executable, sig<"\x51\x72\x63\x6B\x00">),  // 28
    row("CTXF SFX",                                  "EXE",          0, by::nikita_lesnikov,    mime::dos_executable, sig<"\x43\x58\x46\x1A">),  // 29
    row("Hyper SFX",                                 "EXE",          0, by::sawatzki_nischke,   mime::dos_executable, sig<"\x1A\x48\x50\x25">),  // 30
    row("Hyper SFX",                                 "EXE",          0, by::sawatzki_nischke,   mime::dos_executable, sig<"\x1A\x53\x54\x25">),  // 31
    row("LGHA SFX",                                  "EXE",          0, by::unknown,            mime::dos_executable, sig<"\xE6\x84\xA1\xB6\x04\xAF\x56\xB5">),  // 32
    row("SBX SFX",                                   "EXE",          0, by::unknown,            mime::dos_executable, sig<"\x53\x42\x31\x00">),  // 33
    row("NaShrink SFX",                              "EXE",          0, by::unknown,            mime::dos_executable, sig<"\x4E\x53\x4B\x42">),  // 34
    row("CAR SFX",                                   "EXE",          0, by::myleshi_software,   mime::dos_executable, sig<"\xBF\xC5\x60\xC5\xE8\xF4\xFD\xE9">),  // 35
    end_row,
}};

// Offsets count from the first of the file's last six bytes.
inline constexpr std::array<sig_entry, tail_rows + 1> tail_table{{
    row("RK",                 "RK",         4, by::malcolm_taylor, mime::none,           sig<"\x52\x4B">),  // 1
    row("DWC",                "DWC",        2, by::dean_w_cooper,  mime::none,           sig<"\x00\x44\x57\x43">),  // 2
    row("IIComp (InstallIt)", "II",         1, by::unknown,        mime::none,           sig<"\x78\x78\x78\x33\x32">),  // 3
    row("ZAR (Zip-Archiv)",   "ZAR",        3, by::unknown,        mime::none,           sig<"\x50\x54">),  // 4
    row("PC/3270",            "-- none --", 4, by::unknown,        mime::none,           sig<"\xE0\xE0">),  // 5
    end_row,
}};

// Offsets count from the first byte of the file.
inline constexpr std::array<sig_entry, header_rows + 1> header_table{{
    row("ZIP",                              "ZIP",        0,   by::pkware,                   mime::zip,            sig<"\x50\x4B\x03\x04">),  // 1
    row("ZIP",                              "ZIP",        0,   by::pkware,                   mime::zip,            sig<"\x50\x4B\x30\x30\x50\x4B">),  // 2
    row("RAR",                              "RAR",        0,   by::eugene_roshal,            mime::rar,            sig<"\x52\x61\x72\x21">),  // 3
    row("ACE",                              "ACE",        7,   by::marcel_lemke,             mime::ace,            sig<"\x2A\x2A\x41\x43\x45\x2A\x2A">),  // 4
    row(uharc,                              uha,          0,   by::uwe_herklotz,             mime::none,           sig<"\x55\x48\x41">),  // 5
    row("CAB (Microsoft Cabinet)",          "CAB",        0,   by::microsoft,                mime::cab,            sig<"\x4D\x53\x43\x46">),  // 6
    row("7-ZIP",                            "7z",         0,   by::igor_pavlov,              mime::seven_zip,      sig<"\x37\x7A\xBC\xAF\x27\x1C">),  // 7
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x30\x2D">),  // 8
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x31\x2D">),  // 9
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x32\x2D">),  // 10
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x33\x2D">),  // 11
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x34\x2D">),  // 12
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x35\x2D">),  // 13
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x36\x2D">),  // 14
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x37\x2D">),  // 15
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x64\x2D">),  // 16
    row("LHA",                              "LZH",        2,   by::haruyasu_yoshizaki,       mime::lha,            sig<"\x2D\x6C\x68\x20\x2D">),  // 17
    row("Compressia",                       "CAR",        0,   by::yaakov_gringeler,         mime::none,           sig<"\x43\x4D\x50\x30\x43\x4D\x50">),  // 18
    row("BGA",                              "BZA",        4,   by::unknown,                  mime::none,           sig<"\x42\x5A\x32\x00">),  // 19
    row("InstallShield CAB (New)",          "Z",          0,   by::installshield,            mime::none,           sig<"\x49\x53\x63\x28">),  // 20
    row("InstallShield CAB (Old)",          "Z",          0,   by::installshield,            mime::none,           sig<"\x13\x5D\x65\x8C">),  // 21
    row("JAR",                              "J",          14,  by::robert_k_jung,            mime::none,           sig<"\x1A\x4A\x61\x72\x1B\x00">),  // 22
    row("Hyper",                            "HYP",        0,   by::sawatzki_nischke,         mime::none,           sig<"\x1A\x48\x50\x25">),  // 23
    row("Hyper",                            "HYP",        0,   by::sawatzki_nischke,         mime::none,           sig<"\x1A\x53\x54\x25">),  // 24
    row("Enhanced compressor (ENC)",        "ENC",        0,   by::unknown,                  mime::none,           sig<"\x45\x6E\x63\x68">),  // 25
    row("Ultra Compressor II",              "UC2",        0,   by::ad_infinitum,             mime::none,           sig<"\x55\x43\x32\x1A">),  // 26
    row("ZOO",                              "ZOO",        0,   by::rahul_dhesi,              mime::zoo,            sig<"\x5A\x4F\x4F\x20">),  // 27
    row("AIN",                              "AIN",        0,   by::unknown,                  mime::none,           sig<"\x33\x18">),  // 28
    row("AIN",                              "AIN",        0,   by::unknown,                  mime::none,           sig<"\x33\x17">),  // 29
    row("UFA",                              "UFA",        0,   by::igor_pavlov,              mime::none,           sig<"\x55\x46\x41">),  // 30
    row("UUE/XXE Encode",                   "UUE/XXE",    0,   by::unknown,                  mime::uuencode,       sig<"\x62\x65\x67\x69\x6E\x20\x36">),  // 31
    row("MIME Encode (Base 64)",            "B64",        0,   by::unknown,                  mime::none,           sig<"\x4D\x49\x4D\x45\x2D\x56\x65\x72\x73\x69\x6F\x6E\x3A\x20">),  // 32
    row("CHM (Compiled HTML)",              "CHM",        0,   by::microsoft,                mime::chm,            sig<"\x49\x54\x53\x46\x03\x00\x00\x00">),  // 33
    row("GNU TAR",                          "TAR",        257, by::free_software_foundation, mime::tar,            sig<"\x75\x73\x74\x61\x72\x20\x20\x00">),  // 34
    row("POSIX TAR",                        "TAR",        257, by::ieee,                     mime::tar,            sig<"\x75\x73\x74\x61\x72\x00">),  // 35
    row("PAQ8",                             "-- none --", 0,   by::matt_mahoney,             mime::none,           sig<"\x70\x61\x71\x38">),  // 36
    row("PAQ7",                             "-- none --", 0,   by::matt_mahoney,             mime::none,           sig<"\x70\x61\x71\x37">),  // 37
    row("PAQ6",                             "-- none --", 0,   by::matt_mahoney,             mime::none,           sig<"\x50\x41\x51\x36">),  // 38
    row("PAQ5",                             "-- none --", 0,   by::matt_mahoney,             mime::none,           sig<"\x50\x41\x51\x35">),  // 39
    row("PAQ4",                             "-- none --", 0,   by::matt_mahoney,             mime::none,           sig<"\x50\x41\x51\x34">),  // 40
    row("PAQ3",                             "-- none --", 0,   by::matt_mahoney,             mime::none,           sig<"\x50\x41\x51\x33">),  // 41
    row("PAQ2",                             "-- none --", 0,   by::matt_mahoney,             mime::none,           sig<"\x50\x41\x51\x32">),  // 42
    row("PAQ1",                             "-- none --", 0,   by::matt_mahoney,             mime::none,           sig<"\x50\x41\x51\x31">),  // 43
    row("PAQAR",                            "-- none --", 0,   by::alexander_ratushnyak,     mime::none,           sig<"\x50\x41\x51\x41\x52">),  // 44
    row("PAsQDa",                           "-- none --", 0,   by::przemyslaw_skibinski,     mime::none,           sig<"\x50\x41\x73\x51\x44\x61">),  // 45
    row("BMF",                              "BMF",        0,   by::dmitry_shkarin,           mime::none,           sig<"\x81\x8A">),  // 46
    row("ABCOMP",                           "ABP",        0,   by::unknown,                  mime::none,           sig<"\x02\x41\x42">),  // 47
    row("ABCOMP",                           "ABP",        0,   by::unknown,                  mime::none,           sig<"\x03\x41\x42">),  // 48
    row("LZOP",                             "LZO",        0,   by::oberhumer,                mime::lzop,           sig<"\x89\x4C\x5A\x4F\x00\x0D\x0A\x1A\x0A">),  // 49
    row("RKIVE",                            "RKV",        0,   by::malcolm_taylor,           mime::none,           sig<"\x0A\x80\x0F">),  // 50
    row("RKAU",                             "RKA",        0,   by::malcolm_taylor,           mime::none,           sig<"\x52\x4B\x41">),  // 51
    row("RKIM",                             "RKI",        0,   by::malcolm_taylor,           mime::none,           sig<"\x52\x4B\x49\x4D">),  // 52
    row("RKUC",                             "RKU",        0,   by::malcolm_taylor,           mime::none,           sig<"\x52\x4B\x55">),  // 53
    row("IMP",                              "IMP",        0,   by::technelysium,             mime::none,           sig<"\x49\x4D\x50\x0A">),  // 54
    row("UHBC",                             "-- none --", 0,   by::uwe_herklotz,             mime::none,           sig<"\x55\x48\x42">),  // 55
    row("Limit",                            "LIM",        0,   by::unknown,                  mime::none,           sig<"\x4C\x4D\x1A\x07">),  // 56
    row("Limit",                            "LIM",        0,   by::unknown,                  mime::none,           sig<"\x4C\x4D\x1A\x08">),  // 57
    row("Slim",                             "FB",         0,   by::serge_voskoboynikov,      mime::none,           sig<"\x00\x27\x06\x00\x00\x00\x46\x42">),  // 58
    row("UHIC",                             "UHI",        0,   by::uwe_herklotz,             mime::none,           sig<"\x55\x48\x49\x20">),  // 59
    row("Crush",                            "CRU",        0,   by::unknown,                  mime::none,           sig<"\x43\x52\x55\x53\x48">),  // 60
    row("ZET",                              "ZET",        0,   by::unknown,                  mime::none,           sig<"\x4F\x5A\xDD">),  // 61
    row("ZPACK",                            "ZPK",        0,   by::unknown,                  mime::none,           sig<"\x01\x5A\x50\x4B">),  // 62
    row("RZX",                              "RZX",        0,   by::unknown,                  mime::none,           sig<"\x52\x5A\x58\x21">),  // 63
    row("DCA",                              "DCA",        0,   by::unknown,                  mime::none,           sig<"\x44\x43\x41\x01">),  // 64
    row("Red Hat Package (RPM)",            "RPM",        0,   by::red_hat,                  mime::rpm,            sig<"\xED\xAB\xEE\xDB">),  // 65
    row("BIX",                              "BIX",        0,   by::unknown,                  mime::none,           sig<"\x42\x49\x58\x30">),  // 66
    row("BlakHole",                         "BH",         0,   by::unknown,                  mime::none,           sig<"\x42\x48\x05\x07">),  // 67
    row("Squeeze (SQZ)",                    "SQZ",        0,   by::jonas_i_hammarberg,       mime::none,           sig<"\x48\x4C\x53\x51\x5A">),  // 68
    row("SQX",                              "SQX",        7,   by::sergei_kouzmine,          mime::none,           sig<"\x2D\x73\x71\x78\x2D">),  // 69
    row("Blink",                            "BLI",        0,   by::unknown,                  mime::none,           sig<"\x42\x6C\x69\x6E\x6B">),  // 70
    row("BOA",                              "BOA",        0,   by::ian_sutton,               mime::none,           sig<"\x42\x4F\x41">),  // 71
    row("FOXSQZ",                           "FOX",        0,   by::unknown,                  mime::none,           sig<"\x46\x4F\x58\x53\x51\x5A">),  // 72
    row("Mike Davenport compressor (MDCD)", "MD",         0,   by::mike_davenport,           mime::none,           sig<"\x4D\x44\x6D\x64">),  // 73
    row("ARQ",                              "ARQ",        0,   by::unknown,                  mime::none,           sig<"\x67\x57\x04\x01">),  // 74
    row("AI",                               "AI",         0,   by::unknown,                  mime::none,           sig<"\x41\x69\x01">),  // 75
    row("AI32",                             "AI",         0,   by::unknown,                  mime::none,           sig<"\x41\x69\x02">),  // 76
    row("TSComp",                           "TSC",        0,   by::unknown,                  mime::none,           sig<"\x65\x5D\x13\x8C\x08\x01\x03\x00">),  // 77
    row("ASD",                              "ASD",        0,   by::tobias_svensson,          mime::none,           sig<"\x41\x53\x44">),  // 78
    row("HPACK",                            "HPK",        0,   by::peter_gutmann,            mime::none,           sig<"\x48\x50\x41\x4B">),  // 79
    row("HPA",                              "HPA",        0,   by::unknown,                  mime::none,           sig<"\x48\x50\x41">),  // 80
    row("BSA",                              "BSN",        0,   by::phystechsoft,             mime::none,           sig<"\xFF\x42\x53\x47\x00\x00\xFF\x42\x53\x41">),  // 81
    row("ZZIP",                             "ZZ",         0,   by::damien_debin,             mime::none,           sig<"\x5A\x5A\x00\x00">),  // 82
    row("ZZIP",                             "ZZ",         0,   by::damien_debin,             mime::none,           sig<"\x5A\x5A\x30">),  // 83
    row("Romanian Archiver eXpert",         "RAX",        0,   by::unknown,                  mime::none,           sig<"\x55\x4C\x45\x42\x0A">),  // 84
    row("BAG",                              "BAG",        0,   by::unknown,                  mime::none,           sig<"\x42\x41\x47">),  // 85
    row("DC",                               "DC",         0,   by::unknown,                  mime::none,           sig<"\x3C\x44\x43\x2D">),  // 86
    row("Stuffit",                          "SIT",        0,   by::aladdin_systems,          mime::stuffit,        sig<"\x53\x74\x75\x66\x66\x49\x74\x20">),  // 87
    row("Stuffit",                          "SIT",        0,   by::aladdin_systems,          mime::stuffit,        sig<"\x53\x74\x75\x66\x66\x49\x74\x21">),  // 88
    row("Stuffit",                          "SIT",        0,   by::aladdin_systems,          mime::stuffit,        sig<"\x53\x49\x54\x21">),  // 89
    row("AKT32",                            "AKT",        0,   by::unknown,                  mime::none,           sig<"\x41\x4B\x54\x33\x32">),  // 90
    row("AKT",                              "AKT",        0,   by::unknown,                  mime::none,           sig<"\x41\x4B\x54">),  // 91
    row("AMGC",                             "AMG",        0,   by::unknown,                  mime::none,           sig<"\xAD\x36\x22">),  // 92
    row("AR7",                              "AR7",        0,   by::unknown,                  mime::none,           sig<"\x2C\x41\x52\x37\x20\x65\x2D\x6D\x61\x69\x6C\x61\x62\x6C\x65\x20\x61\x72\x63\x68\x69\x76\x65\x3A">),  // 93
    row("ELI 5750",                         "ELI",        0,   by::unknown,                  mime::none,           sig<"\x4F\x72\x61\x20">),  // 94
    row("HAP",                              "HAP",        0,   by::harald_feldmann,          mime::none,           sig<"\x91\x33\x48\x46">),  // 95
    row("MAR",                              "MAR",        2,   by::unknown,                  mime::none,           sig<"\x2D\x61\x68">),  // 96
    row("Xtreme",                           "XTR",        0,   by::unknown,                  mime::none,           sig<"\x55\x4C\x45\x42\x00">),  // 97
    row("YBS",                              "YBS",        0,   by::vadim_yoockin,            mime::none,           sig<"\x59\x42\x53">),  // 98
    row("KBoom",                            "KBO",        0,   by::unknown,                  mime::none,           sig<"\xA8\x4D\x50\xA8">),  // 99
    row("NaShrink",                         "NSK",        0,   by::unknown,                  mime::none,           sig<"\x4E\x53\x4B\x42">),  // 100
    row("NRV",                              "-- none --", 0,   by::oberhumer,                mime::none,           sig<"\x00\x9E\x6E\x72\x76\xFF">),  // 101
    row("FIZ",                              "FIZ",        0,   by::unknown,                  mime::none,           sig<"\x46\x49\x5A">),  // 102
    row("NPACK",                            "NPA",        0,   by::unknown,                  mime::none,           sig<"\x4D\x53\x54\x53\x4D">),  // 103
    row("KGB",                              "KGB",        0,   by::tomasz_pawlak,            mime::none,           sig<"\x4B\x47\x42\x5F\x61\x72\x63\x68">),  // 104
    row("PAR",                              "PAR",        0,   by::unknown,                  mime::none,           sig<"\x50\x41\x52">),  // 105
    row("Pretty Simple Archiver (PSA)",     "PSA",        0,   by::unknown,                  mime::none,           sig<"\x50\x53\x41\x01\x03">),  // 106
    row("SZIP",                             "SZ",         0,   by::michael_schindler,        mime::none,           sig<"\x53\x5A\x0A\x04">),  // 107
    row("SOF (ReSOF/DeSOF)",                "SOF",        0,   by::unknown,                  mime::none,           sig<"\x50\x4B\x03\x06">),  // 108
    row("G Compression Archiver (GCA)",     "GCA",        0,   by::shin_ichi_tsuruta,        mime::none,           sig<"\x47\x43\x41\x58">),  // 109
    row("NuLIB",                            "NLI",        0,   by::andy_mcfadden,            mime::none,           sig<"\x4E\xF5\x46\xE9\x6C\xE5">),  // 110
    row("NuLIB",                            "NLI",        0,   by::andy_mcfadden,            mime::none,           sig<"\x4E\xF5\x46\xD8">),  // 111
    row("LZS2",                             "LZS",        0,   by::unknown,                  mime::none,           sig<"\x73\x54\x61\x43">),  // 112
    row("Pack Magic",                       "PCK",        0,   by::unknown,                  mime::none,           sig<"\x40\xE2\x01\x00">),  // 113
    row("OWS",                              "OWS",        0,   by::unknown,                  mime::none,           sig<"\x4F\x57\x53\x20">),  // 114
    row("ReDuq",                            "RDQ",        0,   by::unknown,                  mime::none,           sig<"\x72\x64\x71\x78">),  // 115
    row("HIP",                              "HIP",        0,   by::unknown,                  mime::none,           sig<"\x48\x69\x50\x21">),  // 116
    row("JARCS",                            "JARCS",      0,   by::unknown,                  mime::none,           sig<"\x4A\x41\x52\x43\x53">),  // 117
    row("SemOne",                           "ONE",        0,   by::unknown,                  mime::none,           sig<"\x53\x45\x4D\x68">),  // 118
    row("Quick File Collection",            "QFC",        0,   by::unknown,                  mime::none,           sig<"\x1A\x46\x43\x1A">),  // 119
    row("Quick File Collection",            "QFC",        0,   by::unknown,                  mime::none,           sig<"\x1A\x51\x46\x1A">),  // 120
    row("PDZ",                              "PDZ",        1,   by::unknown,                  mime::none,           sig<"\x50\x44\x5A">),  // 121
    row("LEO (PakLEO)",                     "LEO",        0,   by::unknown,                  mime::none,           sig<"\x4C\x45\x4F\x4C\x5A\x57">),  // 122
    row("Squash",                           "ARH",        3,   by::unknown,                  mime::none,           sig<"\x4F\x63\x74\x53\x71\x75">),  // 123
    row("Squish",                           "SQ",         0,   by::unknown,                  mime::none,           sig<"\x73\xB2\x90\xF4">),  // 124
    row("SqWez",                            "SQW",        0,   by::unknown,                  mime::none,           sig<"\x53\x51\x57\x45\x5A">),  // 125
    row("SWAG (SWG)",                       "SWG",        3,   by::gayle_davis,              mime::none,           sig<"\x2D\x73\x77\x31\x2D">),  // 126
    row("TOP4",                             "T4",         0,   by::unknown,                  mime::none,           sig<"\x54\x34\x1A">),  // 127
    row("TPAC",                             "PAC",        0,   by::unknown,                  mime::none,           sig<"\x04\x54\x50\x41\x43">),  // 128
    row("IMA (WinImage)",                   "IMA",        3,   by::gilles_vollant,           mime::none,           sig<"\x57\x49\x4E\x49\x4D\x41\x47\x45">),  // 129
    row("PUT",                              "PUT",        2,   by::unknown,                  mime::none,           sig<"\x2D\x6C\x5A">),  // 130
    row("VSARC",                            "VSA",        0,   by::unknown,                  mime::none,           sig<"\x56\x53\x1A">),  // 131
    row("WIC",                              "WIC",        0,   by::unknown,                  mime::none,           sig<"\x57\x49\x43">),  // 132
    row("JRchive",                          "JRC",        0,   by::unknown,                  mime::none,           sig<"\x4A\x52\x63\x68\x69\x76\x65">),  // 133
    row("SAPCAR",                           "CAR",        0,   by::unknown,                  mime::none,           sig<"\x23\x20\x43\x41\x52\x20\x61\x72\x63\x68\x69\x76">),  // 134
    row("SAPCAR",                           "CAR",        0,   by::unknown,                  mime::none,           sig<"\x43\x41\x52\x20">),  // 135
    row("Splint",                           "SPL",        0,   by::unknown,                  mime::none,           sig<"\x93\xB9\x06">),  // 136
    row("Desintegrator (DST)",              "DST",        0,   by::unknown,                  mime::none,           sig<"\x44\x53\x54">),  // 137
    row("Dirk Paehl Archive",               "DPA",        0,   by::dirk_paehl,               mime::none,           sig<"\x44\x69\x72\x6B\x20\x50\x61\x65\x68\x6C">),  // 138
    row("Diskmasher (DMS)",                 "DMS",        0,   by::unknown,                  mime::none,           sig<"\x44\x4D\x53\x21">),  // 139
    row("YCA",                              "YCA",        0,   by::unknown,                  mime::none,           sig<"\x59\x43\x41\x49">),  // 140
    row("DeepFreeze (YZ)",                  "YZ",         0,   by::unknown,                  mime::none,           sig<"\x79\x7A\x30">),  // 141
    row("CrossePAK",                        "PAK",        0,   by::unknown,                  mime::none,           sig<"\x44\x53\x49\x47\x44\x43\x43">),  // 142
    row("CHARC",                            "CHZ",        0,   by::unknown,                  mime::none,           sig<"\x53\x43\x68\x46">),  // 143
    row("ChiefLZA",                         "LZA",        3,   by::unknown,                  mime::none,           sig<"\x43\x68\x66\x4C\x5A">),  // 144
    row("ESP",                              "ESP",        0,   by::unknown,                  mime::none,           sig<"\x45\x53\x50">),  // 145
    row("PUCrunch",                         "PUC",        0,   by::unknown,                  mime::none,           sig<"\x01\x08\x0B\x08\xEF\x00\x9E\x32\x30\x36">),  // 146
    row("Gather",                           "GTH",        2,   by::unknown,                  mime::none,           sig<"\x47\x54\x48">),  // 147
    row("BriefLZA",                         "-- none --", 0,   by::joergen_ibsen,            mime::none,           sig<"\x62\x6C\x7A\x1A\x01\x00\x00">),  // 148
    row("BEE",                              "BEE",        0,   by::andrew_filinsky,          mime::none,           sig<"\x42\x65\x65">),  // 149
    row("DRY",                              "DRY",        0,   by::unknown,                  mime::none,           sig<"\x2D\x48\x32\x4F">),  // 150
    row("DJVU (Digital View)",              "DJV/DJVU",   0,   by::att_labs,                 mime::djvu,           sig<"\x41\x54\x26\x54\x46\x4F\x52\x4D\x00">),  // 151
    row("SONARC",                           "SNC",        0,   by::unknown,                  mime::none,           sig<"\x53\x6F\x6E\x61\x72\x63\x2D\x73\x71\x75\x65\x65\x7A\x65\x64\x20\x50\x43\x4D\x20\x66\x69\x6C\x65\x2E">),  // 152
    row("VOCPACK",                          "VP",         0,   by::nicola_ferioli,           mime::none,           sig<"\x4E\x46\x56\x50\x00">),  // 153
    row("DummyPPM",                         "-- none --", 0,   by::unknown,                  mime::none,           sig<"\x44\x75\x6D\x6D\x79\x50\x50\x4D">),  // 154
    row("Emilcont",                         "-- none --", 0,   by::berto_destasio,           mime::none,           sig<"\x45\x6D\x69\x6C\x63\x6F\x6E\x74">),  // 155
    row("GRZipII",                          "-- none --", 0,   by::ilia_grebnov,             mime::none,           sig<"\x47\x52\x5A\x69\x70\x49\x49\x00">),  // 156
    row("Compress",                         "PAK",        0,   by::unknown,                  mime::none,           sig<"\x50\x48\x49\x4C\x49\x50\x50\x00">),  // 157
    row("UCL (UCLPACK)",                    "-- none --", 0,   by::oberhumer,                mime::none,           sig<"\x00\xE9\x55\x43\x4C\xFF\x01\x1A">),  // 158
    row("Microsoft LZSS",                   "-- none --", 0,   by::microsoft,                mime::none,           sig<"\x53\x5A\x44\x44\x88\xF0\x27\x33">),  // 159
    row("AAX",                              "AAX",        0,   by::unknown,                  mime::none,           sig<"\x40\xFE\x00\x00">),  // 160
    row("UNIX archive (ar)",                "-- none --", 0,   by::bell_labs,                mime::ar,             sig<"\x21\x3C\x61\x72\x63\x68\x3E\x0A">),  // 161
    row("UNIX shell archive (shar)",        "-- none --", 10,  by::gnu_sharutils,            mime::shar,           sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">),  // 162
    row("UNIX shell archive (shar)",        "-- none --", 11,  by::gnu_sharutils,            mime::shar,           sig<"\x20\x54\x68\x69\x73\x20\x69\x73\x20\x61\x20\x73\x68\x65\x6C\x6C\x20\x61\x72\x63\x68\x69\x76\x65">),  // 163
    row("BTOA",                             "BOO",        0,   by::paul_rutter,              mime::none,           sig<"\x78\x62\x74\x6F\x61\x35">),  // 164
    row("BTPC",                             "BTPC",       0,   by::john_robinson,            mime::none,           sig<"\x62\x74\x70\x63\x20">),  // 165
    row("BTSPK",                            "BTS",        0,   by::unknown,                  mime::none,           sig<"\x1A\x03\x44\x65\x73\x63\x72\x69\x70\x74">),  // 166
    row("QLFC",                             "GC",         0,   by::unknown,                  mime::none,           sig<"\x47\x68\x69\x64\x6F">),  // 167
    row("BinHex",                           "HQX",        0,   by::yves_lempereur,           mime::binhex,         sig<"\x28\x54\x68\x69\x73\x20\x66\x69\x6C\x65\x20\x6D\x75\x73\x74\x20\x62\x65\x20\x63\x6F\x6E\x76\x65\x72\x74\x65\x64\x20\x77\x69\x74\x68\x20\x42\x69\x6E\x48\x65\x78">),  // 168
    row("LARC",                             "LZS",        2,   by::kazuhiko_miki,            mime::none,           sig<"\x2D\x6C\x7A\x34\x2D">),  // 169
    row("LARC",                             "LZS",        2,   by::kazuhiko_miki,            mime::none,           sig<"\x2D\x6C\x7A\x35\x2D">),  // 170
    row("LARC",                             "LZS",        2,   by::kazuhiko_miki,            mime::none,           sig<"\x2D\x6C\x7A\x73\x2D">),  // 171
    row("LZX",                              "LZX",        0,   by::unknown,                  mime::none,           sig<"\x4C\x5A\x58">),  // 172
    row("PowerPacker",                      "PP",         0,   by::unknown,                  mime::none,           sig<"\x50\x50\x32\x30">),  // 173
    row("RZIP",                             "RZ",         0,   by::andrew_tridgell,          mime::none,           sig<"\x52\x5A\x49\x50">),  // 174
    row("StoneCracker",                     "STC",        0,   by::unknown,                  mime::none,           sig<"\x53\x34\x30\x33">),  // 175
    row("StoneCracker",                     "STC",        0,   by::unknown,                  mime::none,           sig<"\x53\x34\x30\x34">),  // 176
    row("PPMZ",                             "PMZ",        0,   by::charles_bloom,            mime::none,           sig<"\x50\x50\x4D\x5A">),  // 177
    row("PPMD",                             "PPM",        0,   by::dmitry_shkarin,           mime::none,           sig<"\xBF\xAF\xAC\x84">),  // 178
    row("PPMS",                             "PMS",        0,   by::dmitry_shkarin,           mime::none,           sig<"\x8F\xAF\xAC\x91">),  // 179
    row("PPMVS",                            "PMV",        0,   by::dmitry_shkarin,           mime::none,           sig<"\x90\xAF\xAC\x84">),  // 180
    row("DURILCA",                          "DUR",        0,   by::dmitry_shkarin,           mime::none,           sig<"\xA4\x93\x90\xA0">),  // 181
    row("PPMonstr",                         "PMM",        0,   by::dmitry_shkarin,           mime::none,           sig<"\x8F\xAF\xAC\x8C\x20\x00\x00\x00">),  // 182
    row("EPC",                              "EPC",        0,   by::unknown,                  mime::none,           sig<"\x8F\xAF\xAC\x8C">),  // 183
    row("Perfect Finishing Touch",          "PFT",        0,   by::unknown,                  mime::none,           sig<"\x00\x50\x00\x14">),  // 184
    row("Terse",                            "TER",        0,   by::unknown,                  mime::none,           sig<"\x05\x01\x01\x00">),  // 185
    row("BComp",                            "-- none --", 0,   by::unknown,                  mime::none,           sig<"\xDA\x35\x01\x00">),  // 186
    row("PAQJ",                             "QAR",        0,   by::jan_ondrus,               mime::none,           sig<"\x51\x72\x63\x6B\x00">),  // 187
    row("LPAC",                             "PAK",        0,   by::tilman_liebchen,          mime::none,           sig<"\x4C\x50\x41\x43">),  // 188
    row("WavPack",                          "XV",         0,   by::david_bryant,             mime::wavpack,        sig<"\x77\x76\x70\x6B">),  // 189
    row("XPA32",                            "XPA",        0,   by::jauming_tseng,            mime::none,           sig<"\x78\x70\x61\x00\x01">),  // 190
    row("XPACK Data",                       "XPA",        0,   by::jauming_tseng,            mime::none,           sig<"\x78\x70\x61">),  // 191
    row("XPACK DiskImage",                  "XDI",        0,   by::jauming_tseng,            mime::none,           sig<"\x6A\x6D">),  // 192
    row("XPACK Single Data",                "XPD",        0,   by::jauming_tseng,            mime::none,           sig<"\x48\x20\x6A\x6D">),  // 193
    row("ProPack",                          "RNC",        0,   by::rob_northen,              mime::none,           sig<"\x52\x4E\x43">),  // 194
    row("DitPack",                          "DIT",        0,   by::unknown,                  mime::none,           sig<"\x9E\x00\x00">),  // 195
    row("CMP",                              "CMP",        0,   by::unknown,                  mime::none,           sig<"\x43\x4F\x00">),  // 196
    row("PIM",                              "PIM",        0,   by::unknown,                  mime::none,           sig<"\x50\x49\x4D">),  // 197
    row("CTXF",                             "CXF",        0,   by::nikita_lesnikov,          mime::none,           sig<"\x43\x58\x46\x1A">),  // 198
    row("BWC",                              "BC",         0,   by::unknown,                  mime::none,           sig<"\x42\x57\x43">),  // 199
    row("Perception Secura Archiver (PSA)", "SAC",        0,   by::unknown,                  mime::none,           sig<"\x53\x41\x43">),  // 200
    row("BZIP-2",                           "BZ2",        0,   by::julian_seward,            mime::bzip2,          sig<"\x42\x5A\x68">),  // 201
    row("BZIP",                             "BZ",         0,   by::julian_seward,            mime::none,           sig<"\x42\x5A">),  // 202
    row("HA",                               "HA",         0,   by::harri_hirvola,            mime::none,           sig<"\x48\x41">),  // 203
    row("GZIP (GNU ZIP)",                   "GZ",         0,   by::gailly_adler,             mime::gzip,           sig<"\x1F\x8B">),  // 204
    row("DZIP",                             "DZ",         0,   by::unknown,                  mime::none,           sig<"\x44\x5A">),  // 205
    row("CPIO",                             "CPIO",       0,   by::bell_labs,                mime::cpio,           sig<"\x30\x37\x30\x37\x30\x31">),  // 206
    row("CPIO",                             "CPIO",       0,   by::bell_labs,                mime::cpio,           sig<"\x30\x37\x30\x37\x30\x32">),  // 207
    row("CPIO",                             "CPIO",       0,   by::bell_labs,                mime::cpio,           sig<"\x30\x37\x30\x37\x30\x37">),  // 208
    row("CPIO",                             "CPIO",       0,   by::bell_labs,                mime::cpio,           sig<"\x71\xC7">),  // 209
    row("CPIO",                             "CPIO",       0,   by::bell_labs,                mime::cpio,           sig<"\xC7\x71">),  // 210
    row("777",                              "777",        0,   by::unknown,                  mime::none,           sig<"\x37\x37\x37">),  // 211
    row("UDA",                              "UDA",        0,   by::unknown,                  mime::none,           sig<"\x5A\x44">),  // 212
    row("MSXIE",                            "XIE",        0,   by::unknown,                  mime::none,           sig<"\x4D\x53">),  // 213
    row("Codec",                            "CDC",        0,   by::unknown,                  mime::none,           sig<"\x76\xFF">),  // 214
    row("Codec",                            "CDC",        4,   by::unknown,                  mime::none,           sig<"\x76\xFF">),  // 215
    row("SMI/SMO (archived SMS)",           "SMI/SMO",    0,   by::unknown,                  mime::none,           sig<"\x0B\x0B">),  // 216
    row("SBC",                              "SBC",        0,   by::sami_j_makinen,           mime::none,           sig<"\x53\x42\x43\x1E">),  // 217
    row("SBX",                              "SB",         0,   by::unknown,                  mime::none,           sig<"\x53\x42\x31\x00">),  // 218
    row("SKY",                              "SKY",        0,   by::unknown,                  mime::none,           sig<"\xBC\x40">),  // 219
    row("Streamline Archiver",              "SAR",        3,   by::unknown,                  mime::none,           sig<"\x4C\x48\x30">),  // 220
    row("Streamline Archiver",              "SAR",        3,   by::unknown,                  mime::none,           sig<"\x4C\x48\x34">),  // 221
    row("Streamline Archiver",              "SAR",        3,   by::unknown,                  mime::none,           sig<"\x4C\x48\x35">),  // 222
    row("Quantum",                          "Q",          0,   by::david_stafford,           mime::none,           sig<"\x44\x53">),  // 223
    row("QUARK",                            "ARK",        0,   by::unknown,                  mime::none,           sig<"\x37\x04">),  // 224
    row("PPMN",                             "PMN",        0,   by::maxim_smirnov,            mime::none,           sig<"\x70\x4E">),  // 225
    row("PAK",                              "PAK",        0,   by::nogate_consultants,       mime::none,           sig<"\x1A\x0B">),  // 226
    row("Compress",                         "Z",          0,   by::unix_compress_authors,    mime::compress,       sig<"\x1F\x9D">),  // 227
    row("Freeze",                           "XF",         0,   by::leonid_a_broukhis,        mime::none,           sig<"\x1F\x9E">),  // 228
    row("Freeze",                           "XF",         0,   by::leonid_a_broukhis,        mime::none,           sig<"\x1F\x9F">),  // 229
    row("X1",                               "X1",         0,   by::stig_valentini,           mime::none,           sig<"\x58\x31">),  // 230
    row("X1",                               "X1",         0,   by::stig_valentini,           mime::none,           sig<"\x58\x68\x44\x72">),  // 231
    row("Logitech Compress",                "LGC",        0,   by::logitech,                 mime::none,           sig<"\xDA\xFA">),  // 232
    row("HIT",                              "HIT",        0,   by::unknown,                  mime::none,           sig<"\x55\x42">),  // 233
    row("BatComp (4DOS)",                   "BTM",        0,   by::unknown,                  mime::none,           sig<"\xEB\xBE">),  // 234
    row("BatComp (4DOS)",                   "BTM",        0,   by::unknown,                  mime::none,           sig<"\xBE\xEB">),  // 235
    row("YAC",                              "YC",         14,  by::unknown,                  mime::none,           sig<"\x59\x43">),  // 236
    row("ARHANGEL",                         "LG",         0,   by::george_lyapko,            mime::none,           sig<"\x4C\x47">),  // 237
    row("LGETCP",                           "-- none --", 1,   by::unknown,                  mime::none,           sig<"\x4C\x47">),  // 238
    row("LA",                               "LA",         0,   by::unknown,                  mime::none,           sig<"\x4C\x41">),  // 239
    row("ARJ",                              "ARJ",        0,   by::robert_k_jung,            mime::arj,            sig<"\x60\xEA">),  // 240
    row("ACB",                              "ACB",        1,   by::george_buyanovsky,        mime::none,           sig<"\x80\x08\x00">),  // 241
    row("ABC",                              "ABC",        0,   by::unknown,                  mime::none,           sig<"\x0D\x00">),  // 242
    row("ARC+",                             "ARC",        0,   by::unknown,                  mime::none,           sig<"\x1A\x14">),  // 243
    row("ARC",                              "ARC",        0,   by::sea,                      mime::arc,            sig<"\x1A">),  // 244
    end_row,
}};

}  // namespace sigdb

using sigdb::header_table;
using sigdb::sfx_table;
using sigdb::tail_table;

// A table's rows, without the null row that closes it.
template <std::size_t N>
constexpr std::span<const sig_entry> rows_of(const std::array<sig_entry, N>& t) { return {t.data(), N - 1}; }

// Invariants the matcher relies on, checked where the tables are compiled.
namespace sigdb::check {

template <std::size_t N>
constexpr bool closed(const std::array<sig_entry, N>& t) {
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (!t[i].name || !t[i].extension || !t[i].credit || !t[i].signature) return false;
    return t[N - 1].name == nullptr && t[N - 1].signature == nullptr;
}

// Every signature fits its window, is 1 to max_len bytes long and is not all zeros.
template <std::size_t N>
constexpr bool fits(const std::array<sig_entry, N>& t, std::size_t window, std::size_t max_len) {
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const sig_entry& e = t[i];
        if (e.length < 1 || e.length > max_len || e.offset + e.length > window) return false;
        bool zero = true;
        for (std::size_t k = 0; k < e.length; ++k) zero = zero && sig_byte(e, k) == 0;
        if (zero) return false;
    }
    return true;
}

// No row is hidden by an earlier one (the built-in tail rows' offsets count within the tail window).
template <std::size_t N>
constexpr bool none_hidden(const std::array<sig_entry, N>& t) {
    for (std::size_t j = 0; j + 1 < N; ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (covers(t[i], t[j])) return false;
    return true;
}

// Hidden texts are read only at run time; each is one object, so its address is its identity.
constexpr bool same_text(const char* a, const char* b) {
    if (is_hidden(a) || is_hidden(b)) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// All rows of one format (same type name and extension) carry the same credit.
template <std::size_t N>
constexpr bool one_credit(const std::array<sig_entry, N>& t) {
    for (std::size_t j = 0; j + 1 < N; ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (same_text(t[i].name, t[j].name) && same_text(t[i].extension, t[j].extension) &&
                !same_text(t[i].credit, t[j].credit))
                return false;
    return true;
}

constexpr bool contains(const char* text, const sig_entry& e) {
    for (; *text; ++text) {
        std::size_t k = 0;
        while (k < e.length && text[k] && static_cast<unsigned char>(text[k]) == sig_byte(e, k)) ++k;
        if (k == e.length) return true;
    }
    return false;
}

// No text in the clear holds an SFX magic: our own binaries carry every text.
template <std::size_t N>
constexpr bool no_magic_in_texts(const std::array<sig_entry, N>& t) {
    for (std::size_t i = 0; i + 1 < N; ++i)
        for (const char* text : {t[i].name, t[i].extension, t[i].credit})
            for (std::size_t r = 0; r < sfx_rows && !is_hidden(text); ++r)
                if (contains(text, sfx_table[r])) return false;
    return true;
}

template <std::size_t N>
constexpr bool offsets_zero(const std::array<sig_entry, N>& t) {
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (t[i].offset != 0) return false;
    return true;
}

static_assert(closed(sfx_table) && closed(tail_table) && closed(header_table));
static_assert(sfx_rows == 35 && tail_rows == 5 && header_rows == 244);
static_assert(sfx_rows + tail_rows + header_rows == 284);
static_assert(header_rows + tail_rows == 249, "the main window's fixed text counts these two tables");
static_assert(fits(header_table, head_window, 40));
static_assert(fits(tail_table, tail_window, 40));
static_assert(fits(sfx_table, sfx_margin - 1, 24), "the SFX search leaves a margin one byte longer than any row");
static_assert(offsets_zero(sfx_table));
static_assert(header_table[33].offset + header_table[33].length == head_window, "GNU TAR reaches the head window's end");
static_assert(none_hidden(header_table) && none_hidden(tail_table) && none_hidden(sfx_table));
// Clang does not take the address of a string literal as comparable in a constant expression
// (is_hidden); the GCC builds of every platform check these two.
#ifndef __clang__
static_assert(one_credit(header_table) && one_credit(tail_table) && one_credit(sfx_table));
static_assert(no_magic_in_texts(header_table) && no_magic_in_texts(tail_table) && no_magic_in_texts(sfx_table));
#endif
static_assert(header_table[header_rows - 1].length == 1, "the one-byte ARC row stands last");

}  // namespace sigdb::check
