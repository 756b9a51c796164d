// The scan's directory searches made ahead of it (see readahead.h).
#include "archiver/readahead.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "base/fileio.h"
#include "base/sys.h"
#include "base/workers.h"

namespace archiver {

namespace {

constexpr const char *every_name = "*.*";

}  // namespace

std::string walk_file_search(const std::string &base, const walk_plan &plan) {
    if (base.size() + plan.spec_name.size() >= NAME_MAX_LEN) return "";
    return base + plan.spec_name;
}

std::string walk_dir_search(const std::string &base, const walk_plan &plan) {
    if (!plan.recurse || base.size() + 3 >= NAME_MAX_LEN) return "";
    return base + every_name;
}

std::string walk_subdir(const std::string &base, const find_record &r) {
    // "." and ".." are never reported by the search, and are refused here as well.
    if (!(r.attrib & ATTR_DIRECTORY) || std::strcmp(r.name, ".") == 0 ||
        std::strcmp(r.name, "..") == 0)
        return "";
    std::string sub = base + r.name + "/";
    return sub.size() < NAME_MAX_LEN ? sub : "";
}

struct walk_ahead {
    std::string dir;
    walk_plan plan;
    pthread_t thread{};
    std::mutex lock;
    std::condition_variable changed;  // a search was made or taken (or the thread is to end)
    std::deque<walk_search> made;     // made and not yet taken, in the scan's order
    size_t records = 0;               // records in `made`
    bool ended = false;               // the thread made its last search
    bool quit = false;
    find_record rec = {};
};

namespace {

// Makes one search and hands it to the scan, waiting while the scan is far enough behind. False
// when the thread is to end.
bool search(walk_ahead &w, const std::string &pattern, uint16_t mask, walk_search *kept) {
    walk_search s;
    s.result = FIND_FIRST(&w.rec, pattern.c_str(), mask);
    if (s.result == 0) {
        do {
            s.found.push_back(w.rec);
            s.found.back().search = nullptr;
        } while (find_next(&w.rec) == 0);
    }
    if (kept != nullptr) *kept = s;
    std::unique_lock<std::mutex> hold(w.lock);
    w.changed.wait(hold, [&w] {
        return w.quit || w.made.empty() ||
               (w.records < WALK_AHEAD_RECORDS && w.made.size() < WALK_AHEAD_SEARCHES);
    });
    if (w.quit) return false;
    w.records += s.found.size();
    w.made.push_back(std::move(s));
    w.changed.notify_all();
    return true;
}

// The searches of the scan of `base` and of the directories below it, in the scan's order.
bool walk(walk_ahead &w, const std::string &base) {
    const std::string files = walk_file_search(base, w.plan);
    if (!files.empty() && !search(w, files, w.plan.file_mask, nullptr)) return false;
    const std::string dirs = walk_dir_search(base, w.plan);
    if (dirs.empty()) return true;
    walk_search subs;
    if (!search(w, dirs, SEARCH_DIRECTORIES, &subs)) return false;
    if (subs.result != 0) return true;
    for (const find_record &r : subs.found) {
        const std::string sub = walk_subdir(base, r);
        if (!sub.empty() && !walk(w, sub)) return false;
    }
    return true;
}

void *walk_main(void *arg) {
    walk_ahead &w = *static_cast<walk_ahead *>(arg);
    walk(w, w.dir);
    std::lock_guard<std::mutex> hold(w.lock);
    w.ended = true;
    w.changed.notify_all();
    return nullptr;
}

}  // namespace

walk_ahead *walk_ahead_start(const std::string &dir, const walk_plan &plan) {
    walk_ahead *w = new walk_ahead;
    w->dir = dir;
    w->plan = plan;
    if (START_THREADS(&w->thread, 1, walk_main, w) == 1) return w;
    delete w;
    return nullptr;
}

int walk_ahead_next(walk_ahead *w, walk_search *out) {
    std::unique_lock<std::mutex> hold(w->lock);
    w->changed.wait(hold, [w] { return w->ended || !w->made.empty(); });
    if (w->made.empty()) return 0;
    *out = std::move(w->made.front());
    w->made.pop_front();
    w->records -= out->found.size();
    w->changed.notify_all();
    return 1;
}

void walk_ahead_stop(walk_ahead *w) {
    if (w == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->quit = true;
    }
    w->changed.notify_all();
    pthread_join(w->thread, nullptr);
    delete w;
}

}  // namespace archiver
