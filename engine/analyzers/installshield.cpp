// InstallShield: the setup launcher (setup.exe) by the data after its sections, in any of its
// layouts (engine/formats/installshield.h), with the version its stub's resource gives; and the
// cabinets it installs from (data1.hdr, data1.cab, ...) by their common header: the version
// they state, what part of a set they are, and the files their descriptor counts.
#include "analyzer.h"
#include "engine/formats/installshield.h"

// unshield unpacks the cabinets; the launcher installs silently: each file gets its own (below).
extern constinit const family_info installshield_family{
    5, "installshield", "InstallShield setup launcher or cabinet", "unshield -d DIR x FILE", "/s /v\"/qn\""};
// The kinds of file of the family, each named as the family with its own description and
// commands: the launcher, which no tool here unpacks, and its cabinets, which unshield does.
constexpr family_info installshield_launcher{5, "installshield", "InstallShield setup launcher", nullptr, "/s /v\"/qn\""};
constexpr family_info installshield_cabinet{5, "installshield", "InstallShield cabinet (data1.hdr, data1.cab)",
                                            "unshield -d DIR x FILE", nullptr};

namespace {

// Setup.Player entries followed at most: a launcher carries a few.
constexpr unsigned player_entries = 64, player_wide_entries = 32;
// The cabinet descriptor's counts lie in its first 0x30 bytes: the directories at 0x1C, the files at 0x28.
constexpr std::size_t descriptor_head = 0x30;

const char* format_word(is_layout l) {
    switch (l) {
    case is_layout::header: return "installshield";
    case is_layout::stream: return "issetupstream";
    case is_layout::player: return "setup-player";
    case is_layout::player_wide: return "setup-player-unicode";
    }
    return "";
}

// The files of a Setup.Player list, which has no count of its own (the wide one has, and its
// entries are checked up to it): each must hold together, and the ANSI list fill the data to
// its end. 0 when they do not.
unsigned player_files(const subject& s, const is_launcher& l, std::uint64_t end) {
    const bool wide = l.layout == is_layout::player_wide;
    const unsigned most = wide ? (l.count < player_wide_entries ? l.count : player_wide_entries) : player_entries;
    std::uint64_t at = l.first;
    unsigned files = 0;
    is_file f;
    while (files < most && at < end && is_read_file(s.r, l, at, end, &f)) {
        at = f.next;
        ++files;
    }
    if (wide) return files == most ? l.count : 0;
    return at == end ? files : 0;
}

bool analyze_installshield(const subject& s, detail_result* out) {
    if (!s.pe) return false;
    const std::uint64_t end = data_end(s);
    is_launcher l;
    is_file first;
    if (!is_find_launcher(s.r, s.pe->overlay, end, &l) || !is_read_file(s.r, l, l.first, end, &first)) return false;
    const bool player = l.layout == is_layout::player || l.layout == is_layout::player_wide;
    const unsigned files = player ? player_files(s, l, end) : l.count;
    if (files == 0) return false;

    name_family(out, installshield_launcher);
    stub_version(s, "InstallShield", out);
    add_fact(out, "format", format_word(l.layout));
    if (l.layout == is_layout::stream) add_fact(out, "type", l.type);
    add_fact(out, "files", files);
    if (first.encoding != is_encoding::none) add_fact(out, "encoding", first.encoding == is_encoding::blocks ? "blocks" : "whole");
    if (first.deflated) add_fact(out, "compressor", "zlib");
    if (l.debug_record) add_fact(out, "debug-record", "NB10");
    set_payload(out, l.header, static_cast<std::int64_t>(end - l.header));
    return true;
}

bool analyze_installshield_cabinet(const subject& s, detail_result* out) {
    unsigned char h[is_cabinet_head + 4];
    is_cabinet c;
    if (!s.r.read(0, h, sizeof h) || !is_cabinet_header(h, sizeof h, &c)) return false;
    // A volume holds data only, the set's descriptor left to data1.hdr; a header holds the
    // descriptor and no data, where its data would start being its own end; a cabinet both.
    unsigned char d[descriptor_head];
    const bool listed = c.descriptor_size != 0;
    if (listed && (c.descriptor_size < descriptor_head || !s.r.read(c.descriptor_at, d, sizeof d))) return false;
    const std::uint64_t data_at = le32(h + is_cabinet_head);

    name_family(out, installshield_cabinet);
    if (const unsigned major = is_cabinet_major(c.version)) {
        char text[12];
        std::size_t k = sizeof text;
        for (unsigned v = major; v; v /= 10) text[--k] = static_cast<char>('0' + v % 10);
        set_version(out, text + k, sizeof text - k);
    }
    add_fact(out, "format", !listed ? "volume" : data_at == 0 || data_at >= s.size ? "header" : "cabinet");
    if (listed) add_fact(out, "files", le32(d + 0x28));
    return true;
}

constexpr const family_info* families[] = {&installshield_family};
constexpr analyzer analyzers[] = {
    // A debug record and what follows it, the header, the first record; or the entry list.
    {container::mz, 48 * KiB, false, analyze_installshield},
    {container::iscab, 4 * KiB, false, analyze_installshield_cabinet},   // the common header, the descriptor's counts
};

}  // namespace

extern constinit const analyzer_set installshield_analyzers{families, analyzers};
