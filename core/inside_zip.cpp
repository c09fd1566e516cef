// Large ZIP files on several threads: the members of a ZIP file read by several readers at
// once, each seeking to its own members, and reported by the walk in archive order.
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/inside_readers.h"
#include "core/parallel.h"

namespace walker {

// A member whose first bytes name nothing is read to its end for its last bytes, and inflating
// is most of the work; a ZIP file can be read by several readers at once, each seeking to its
// own members. So the members of a large ZIP that can seek, when they are the last level asked
// for, are shared out in runs: reader k of n reads runs k, k + n, ..., each member as the walk
// alone would, and the walk reports them in archive order and keeps its limits over them in
// that order. A reader reads no more of a run than the walk may still read. So the members and
// their answers are those the walk alone reports, whatever the readers' pace; only where the
// bytes limit falls may move, as each reader counts the whole pieces libarchive hands it, and
// a reader that passed over other members gets other pieces (the same for the same n).
// A reader for each 2 MiB of the file at most (so one alone under 4 MiB): less work than that
// costs a thread more than it saves.
constexpr std::uint64_t reader_share = std::uint64_t{2} << 20;
constexpr std::size_t run_length = 64;                              // members handed over at once

// What a reader found of one member, or that the archive ends before it.
struct shared_member {
    bool ends = false;          // no member here: the archive ends (EOF) or fails at its header
    int end_result = ARCHIVE_EOF;
    inside_error error = inside_error::damaged;   // why it fails at its header
    std::string name;
    std::int64_t declared = -1;
    std::vector<held_record> records;   // its own record (a member, or an error of its data)
    std::uint64_t bytes = 0;            // read for it
    bool cut = false;                   // its reader stopped at the bytes the walk had left
    bool failed = false;                // the archive cannot be read past it
    bool read_failed = false;           // the file walked could not be read
    std::string reason;
    std::vector<unsigned char> head;
};

struct shared_level {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::size_t, std::vector<shared_member>> runs;
    std::size_t next = 0;           // the run the walk reports next
    std::uint64_t room = 0;         // bytes the walk may still read, as of that run
    std::size_t ahead = 0;          // how many runs past next a reader may start
    bool stop = false;
    std::exception_ptr fault;       // what a reader threw
};

bool keep_record(void* ctx, const inside_record& r) {
    auto& m = *static_cast<shared_member*>(ctx);
    if (r.kind != inside_kind::limit) m.records.push_back(hold(r));
    return true;
}

void read_share_run(const walk& parent, const std::vector<inside_step>& route, const range_reader& range, shared_level& sl,
                    unsigned k, unsigned n, unsigned depth) {
    const archive_api& la = parent.la;
    std::vector<shared_member> run;
    const auto post = [&](std::size_t number) {
        std::lock_guard<std::mutex> g(sl.lock);
        sl.runs.try_emplace(number, std::move(run));
        run.clear();
        sl.changed.notify_all();
    };
    range_reader r(range.src, range.base, range.size);
    level lv(la);
    lv.a = la.archive_read_new();
    inside_options o = parent.opt;
    o.max_members = UINT64_MAX;
    shared_member current;
    walk w(la, o, keep_record, &current, parent.depth, parent.max_depth);
    w.route = route;
    std::vector<unsigned char> head;
    w.head_out = &head;
    int res = lv.a ? la.archive_read_support_format_zip(lv.a) : ARCHIVE_FATAL;
    if (res == ARCHIVE_OK) {
        r.attach(la, lv.a, false);
        res = la.archive_read_open1(lv.a);
    }
    for (std::size_t i = 0;;) {
        const std::size_t number = i / run_length;
        const bool mine = number % n == k;
        archive_entry* e = nullptr;
        if (res == ARCHIVE_OK) res = la.archive_read_next_header(lv.a, &e);
        if (res == ARCHIVE_EOF || res < ARCHIVE_WARN) {
            if (!mine) return;   // its reader meets the same end
            shared_member end;
            end.ends = true;
            end.end_result = res < ARCHIVE_WARN ? ARCHIVE_FATAL : ARCHIVE_EOF;
            if (res < ARCHIVE_WARN && lv.a) {
                if (const char* s = la.archive_error_string(lv.a)) end.reason = s;
                end.error = archive_error(la, lv.a, end.reason.c_str());
            }
            run.push_back(std::move(end));
            post(number);
            return;
        }
        res = ARCHIVE_OK;
        if (!is_member(la, e)) continue;
        if (mine) {
            if (i % run_length == 0) {
                std::unique_lock<std::mutex> g(sl.lock);
                sl.changed.wait(g, [&] { return sl.stop || number < sl.next + sl.ahead; });
                if (sl.stop) return;
                o.max_bytes = w.bytes + sl.room;
            }
            current = shared_member{};
            current.name = entry_name(la, e);
            const member_head mh = head_of(la, e);
            current.declared = mh.declared;
            head.clear();
            w.route.push_back({inside_step::entry, start_kind::whole, 0, current.name});
            const std::uint64_t before = w.bytes;
            const member_end end = walk_member(w, lv, mh, depth, current.reason);
            w.route.pop_back();
            current.bytes = w.bytes - before;
            current.cut = w.stopped;
            current.failed = end == member_end::archive_failed;
            current.read_failed = r.failed;
            current.head = head;
            const bool last = current.cut || current.failed || current.read_failed;
            run.push_back(std::move(current));
            if (last) {   // the walk ends at or before this member
                post(number);
                return;
            }
            if (i % run_length == run_length - 1) post(number);
        }
        ++i;
    }
}

// A reader's thread: what it throws ends the walk, and is thrown again where the walk began.
void read_share(const walk& parent, const std::vector<inside_step>& route, const range_reader& range, shared_level& sl,
                unsigned k, unsigned n, unsigned depth) {
    try {
        read_share_run(parent, route, range, sl, k, n, depth);
    } catch (...) {
        std::lock_guard<std::mutex> g(sl.lock);
        if (!sl.fault) sl.fault = std::current_exception();
        sl.changed.notify_all();
    }
}

bool parallel_fits(const walk& w, const level& lv, const range_reader& range, unsigned depth) {
    // Members written out are written one after another, as they come.
    return !w.opt.output && !lv.stream && depth >= w.depth && threads_for(w.threads, range.size, reader_share) > 1 &&
           (w.la.archive_format(lv.a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP && w.la.archive_filter_count(lv.a) == 1;
}

// Reports one member a reader found; false when the walk ends there.
bool report_shared(walk& w, shared_member& m, unsigned depth) {
    if (m.read_failed) {
        w.read_failed = true;
        w.error(inside_error::read, nullptr, depth);
        w.stopped = true;
        return false;
    }
    if (m.ends) {
        if (m.end_result != ARCHIVE_EOF)
            w.error(m.error, m.reason.c_str(), depth);
        return false;
    }
    w.route.push_back({inside_step::entry, start_kind::whole, 0, m.name});
    const std::uint64_t room = w.opt.max_bytes - std::min(w.opt.max_bytes, w.bytes);
    bool go_on = true;
    if (w.members >= w.opt.max_members) {
        w.reach(inside_limit::members, depth);
    } else if (m.cut || m.bytes > room) {
        // The walk's bytes end inside this member: it is named from the bytes it may read.
        ++w.members;
        w.bytes += room;
        std::vector<unsigned char> prefix(m.head.begin(),
                                          m.head.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(room, m.head.size())));
        const byte_source held{&prefix, -1, memory_read_at};
        examination e{};
        examine(held, w.opt.examine, true, w.room(), &e);   // memory never fails a read
        w.member(e.answer, e.level, w.opt.examine.detail ? &e.detail : nullptr, m.declared, depth, false);
        w.reach(inside_limit::bytes, depth);
    } else {
        ++w.members;
        w.bytes += m.bytes;
        for (held_record& h : m.records) w.emit(h.view());
        if (m.failed) {
            w.route.pop_back();
            w.error(inside_error::damaged, m.reason.c_str(), depth);
            return false;
        }
    }
    w.route.pop_back();
    return go_on && !w.stopped;
}

bool walk_members_in_parallel(walk& w, const range_reader& range, unsigned depth) {
    shared_level sl;
    sl.room = w.opt.max_bytes - std::min(w.opt.max_bytes, w.bytes);
    const std::vector<inside_step> route = w.route;   // the walk's own changes as it reports
    const unsigned n = threads_for(w.threads, range.size, reader_share);
    sl.ahead = std::size_t{2} * n;
    std::vector<std::thread> readers;
    const auto finish = [&] {
        {
            std::lock_guard<std::mutex> g(sl.lock);
            sl.stop = true;
        }
        sl.changed.notify_all();
        for (std::thread& t : readers) t.join();
    };
    try {
        for (unsigned k = 0; k < n; ++k) readers.emplace_back(read_share, std::cref(w), std::cref(route), std::cref(range), std::ref(sl), k, n, depth);
    } catch (const std::system_error&) {
        finish();
        return false;
    }
    for (std::size_t number = 0;; ++number) {
        std::vector<shared_member> run;
        {
            std::unique_lock<std::mutex> g(sl.lock);
            sl.changed.wait(g, [&] { return sl.runs.count(number) > 0 || sl.fault; });
            if (sl.fault) {
                w.fault = sl.fault;
                w.stopped = true;
                break;
            }
            run = std::move(sl.runs[number]);
            sl.runs.erase(number);
        }
        bool go_on = run.size() == run_length;   // a shorter run ends the archive or the walk
        for (shared_member& m : run)
            if (!report_shared(w, m, depth)) {
                go_on = false;
                break;
            }
        if (!go_on) break;
        {
            std::lock_guard<std::mutex> g(sl.lock);
            sl.next = number + 1;
            sl.room = w.opt.max_bytes - std::min(w.opt.max_bytes, w.bytes);
        }
        sl.changed.notify_all();
    }
    finish();
    return true;
}

}  // namespace walker
