// The scan's directory searches, made ahead of it on a thread of their own.
//
// scan_dir makes, for each directory, a search for the specification's pattern, then (with -r) a
// search for its subdirectories, and enters each subdirectory found before it goes on. The
// read-ahead thread makes exactly these searches through the same directory search (FIND_FIRST,
// find_next), in the same order, and keeps each one's result and records; scan_dir takes them in
// that order instead of searching itself. So the listing, the stat calls and the attribute
// checks run beside the scan's own work on each file, and the scan sees what a search of its own
// would have found (names, attributes, modes, sizes, times, device and inode, each search's
// result, for unreadable directories too). The thread's searches step a find record of its own,
// never one of the scan's.
//
// The thread stays at most WALK_AHEAD_RECORDS records (or WALK_AHEAD_SEARCHES searches) ahead of
// the scan, so the memory it holds is bounded whatever the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/names.h"

namespace archiver {

constexpr size_t WALK_AHEAD_RECORDS = 16384;
constexpr size_t WALK_AHEAD_SEARCHES = 1024;

// What one scan searches for: the pattern of the files, the mask of that search, and whether it
// goes down into subdirectories.
struct walk_plan {
    std::string spec_name;
    uint16_t file_mask = 0;
    int recurse = 0;
};

// The scan's rules of where it searches, for the scan and the read-ahead alike.
// walk_file_search: the pattern of base's file search, or "" when base's path is too long for one.
std::string walk_file_search(const std::string &base, const walk_plan &plan);
// walk_dir_search: the pattern of base's subdirectory search, or "" when there is none.
std::string walk_dir_search(const std::string &base, const walk_plan &plan);
// walk_subdir: the directory the scan enters for a record of the subdirectory search, ending
// in '/', or "" when it does not enter it.
std::string walk_subdir(const std::string &base, const find_record &r);

// One search: FIND_FIRST's result, and on success the records found (their search field null).
struct walk_search {
    int result = 0;
    std::vector<find_record> found;
};

struct walk_ahead;

// walk_ahead_start: a thread that makes the searches of a scan of `dir` with `plan`; null when
// the system refuses a thread (the scan then searches itself).
walk_ahead *walk_ahead_start(const std::string &dir, const walk_plan &plan);
// walk_ahead_next: the next search, in the scan's order (waiting for it). 0 when there is none.
int walk_ahead_next(walk_ahead *w, walk_search *out);
// walk_ahead_stop: the thread ends (after the search it has under way) and is freed.
void walk_ahead_stop(walk_ahead *w);

}  // namespace archiver
