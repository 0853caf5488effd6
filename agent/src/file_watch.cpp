#include "file_watch.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool file_watch::stat_now(state& out) const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        return false;
    }
    out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

bool file_watch::changed() {
    if (!stat_now(seen_)) {
        seen_settled_ = false;
        return true;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    seen_settled_ = now.tv_sec - std::max(seen_.mtime.tv_sec, seen_.ctime.tv_sec) >= 2;
    return !(known_ && settled_ && seen_.dev == last_.dev && seen_.ino == last_.ino &&
             seen_.size == last_.size && same_time(seen_.mtime, last_.mtime) &&
             same_time(seen_.ctime, last_.ctime));
}

void file_watch::read() {
    last_ = seen_;
    settled_ = seen_settled_;
    known_ = true;
}
