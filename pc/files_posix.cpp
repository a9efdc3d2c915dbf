// What the DOS files ask of a POSIX file system: the system calls behind pc_sys, a name's
// kind, the case-insensitive lookup of a name in a folder, the working directory, and
// running the shell in another folder.
#include "pc/files_impl.h"
#include "pc/pc.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {
int sys_open(const char* path, int flags, int mode) { return ::open(path, flags, mode); }
long sys_read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
long sys_write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* from, const char* to) { return ::rename(from, to); }
int sys_unlink(const char* path) { return ::unlink(path); }
}  // namespace

namespace pc_files {
const char HOST_SEP = '/';
bool is_host_sep(char c) { return c == '/'; }
const PcSyscalls sys_real = {sys_open, sys_read, sys_write, sys_fsync, sys_close, sys_rename, sys_unlink};

int host_kind(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return HOST_NONE;
    return S_ISDIR(st.st_mode) ? HOST_DIR : S_ISREG(st.st_mode) ? HOST_FILE : HOST_OTHER;
}

namespace {
// A folder's listing kept for the names not found as spelled, so that N lookups in one
// folder (a bank's account files named in another case) cost one listing, not N. It is
// used only while the folder's identity and times are what they were when it was taken,
// and kept only when the folder's last change lay further back than a timestamp tick then:
// a later change by any program must then show in the folder's times. While it is current
// it also answers for the exact name, and tells what each entry is: neither an entry nor
// what it is can change without a change of the folder.
struct Entry {
    std::string name;      // the smallest of the folder's spellings
    int kind = HOST_NONE;  // what that entry is (HOST_NONE: the file system does not say)
    bool several = false;  // the folder has more than one spelling of the name
    uint64_t hash = 0;     // of the name without regard to case
};

char up(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// A listing's names, one entry for all spellings that differ only in ASCII case, found
// through an open-addressed table of their hashes: a lookup in a folder of many thousand
// names touches two places in memory.
class Names {
  public:
    void clear() {
        entries_.clear();
        std::fill(slots_.begin(), slots_.end(), 0);
    }
    Entry* find(const char* name) { return find(name, hash(name)); }
    // The entry of name's spellings; *added: it is new (its name still to be set).
    Entry* add(const char* name, bool* added) {
        uint64_t h = hash(name);
        if (Entry* e = find(name, h)) {
            *added = false;
            return e;
        }
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        entries_.emplace_back();
        entries_.back().hash = h;
        place(h, entries_.size() - 1);
        *added = true;
        return &entries_.back();
    }

  private:
    Entry* find(const char* name, uint64_t h) {
        if (slots_.empty()) return nullptr;
        for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            uint64_t s = slots_[i];
            if (!s) return nullptr;
            if ((s >> 32) == (h >> 32) && same(entries_[(s & 0xFFFFFFFFu) - 1].name.c_str(), name))
                return &entries_[(s & 0xFFFFFFFFu) - 1];
        }
    }
    static uint64_t hash(const char* s) {  // FNV-1a over the upper-case bytes
        uint64_t h = 14695981039346656037ull;
        for (; *s; s++) h = (h ^ (unsigned char)up(*s)) * 1099511628211ull;
        return h;
    }
    static bool same(const char* a, const char* b) {
        for (; *a && up(*a) == up(*b); a++, b++) {
        }
        return up(*a) == up(*b);
    }
    void place(uint64_t h, size_t index) {
        size_t i = h & (slots_.size() - 1);
        while (slots_[i]) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = (h >> 32 << 32) | (uint64_t)(index + 1);
    }
    void grow() {
        slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
        for (size_t i = 0; i < entries_.size(); i++) place(entries_[i].hash, i);
    }
    std::vector<Entry> entries_;
    std::vector<uint64_t> slots_;  // (the hash's high half << 32) | (entry index + 1); 0: free
};

struct Listing {
    std::string dir;                   // the host folder
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime{}, ctime{};  // the folder's times when listed
    bool kept = false;                 // may serve later lookups
    Names names;
};
enum { LISTINGS = 4 };  // the bank's, the index's and the door's own folders, and one more
Listing listings[LISTINGS];
unsigned listing_next;  // the slot taken next

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether t lies far enough back from now that a change now would show as another time:
// 50 ms on a file system with fine timestamps, over two seconds on one with whole seconds.
bool settled(const struct timespec& t, const struct timespec& now) {
    long long margin_ns = t.tv_nsec == 0 ? 2100000000LL : 50000000LL;
    long long age = (long long)(now.tv_sec - t.tv_sec) * 1000000000LL + (now.tv_nsec - t.tv_nsec);
    return age > margin_ns;
}

int kind_of_mode(mode_t m) {
    return S_ISLNK(m) ? HOST_LINK : S_ISDIR(m) ? HOST_DIR : S_ISREG(m) ? HOST_FILE : HOST_OTHER;
}

int kind_of_type(unsigned char t) {
    switch (t) {
    case DT_UNKNOWN: return HOST_NONE;
    case DT_LNK: return HOST_LINK;
    case DT_DIR: return HOST_DIR;
    case DT_REG: return HOST_FILE;
    default: return HOST_OTHER;
    }
}

// The kept listing of dir, whether or not it is still current.
Listing* kept_listing(const char* dir) {
    for (Listing& l : listings)
        if (l.kept && l.dir == dir) return &l;
    return nullptr;
}

bool current(const Listing& l, const struct stat& st) {
    return l.dev == st.st_dev && l.ino == st.st_ino && same_time(l.mtime, st.st_mtim) && same_time(l.ctime, st.st_ctim);
}

// A new listing of dir, whose stat is st. Null when the folder cannot be listed.
Listing* list_now(const char* dir, const struct stat& st) {
    DIR* d = opendir(dir);
    if (!d) return nullptr;
    Listing* l = nullptr;
    for (Listing& x : listings)
        if (x.dir == dir) l = &x;
    if (!l) l = &listings[listing_next++ % LISTINGS];
    l->dir = dir;
    l->dev = st.st_dev, l->ino = st.st_ino, l->mtime = st.st_mtim, l->ctime = st.st_ctim;
    l->names.clear();
    while (struct dirent* e = readdir(d)) {
        bool added;
        Entry& x = *l->names.add(e->d_name, &added);
        if (!added) x.several = true;
        if (added || std::strcmp(e->d_name, x.name.c_str()) < 0) {  // the smallest wins
            x.name = e->d_name;
            x.kind = kind_of_type(e->d_type);
        }
    }
    closedir(d);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    l->kept = settled(st.st_mtim, now) && settled(st.st_ctim, now);
    return l;
}
}  // namespace

// The exact name when it exists (a link counts, whatever it points to), else the smallest
// name equal to it without regard to case, so the choice does not hang on the folder's order.
// A current kept listing of the folder answers at the cost of one look at the folder.
bool host_lookup(const char* dir, const char* name, char* found, size_t found_size, int* kind) {
    if (kind) *kind = HOST_NONE;
    // The name's own path, made only when it is looked at.
    char probe[PC_PATH_MAX];
    bool probe_made = false, probe_ok = false;
    auto exact = [&](struct stat* st) {
        if (!probe_made) {
            size_t d = std::strlen(dir), n = std::strlen(name);
            bool slash = !(d && dir[d - 1] == '/');
            probe_made = true;
            probe_ok = d + slash + n < sizeof probe;
            if (probe_ok) {
                std::memcpy(probe, dir, d);
                probe[d] = '/';
                std::memcpy(probe + d + slash, name, n + 1);
            }
        }
        return probe_ok && lstat(probe, st) == 0;
    };
    struct stat ds, st;
    bool have_ds = false;
    Listing* l = nullptr;
    if (Listing* k = kept_listing(dir)) {
        if (stat(dir, &ds) != 0) return false;
        have_ds = true;
        if (current(*k, ds)) l = k;
    }
    bool exact_looked = false;
    if (!l) {
        if (exact(&st)) {
            if (kind) *kind = kind_of_mode(st.st_mode);
            return copy_str(found, found_size, name);
        }
        exact_looked = true;
        if (!have_ds && stat(dir, &ds) != 0) return false;
        if (!(l = list_now(dir, ds))) return false;
    }
    const Entry* found_entry = l->names.find(name);
    if (!found_entry) return false;
    const Entry& e = *found_entry;
    if (e.name != name && e.several && !exact_looked && exact(&st)) {
        // Another spelling is the smallest, but the name as spelled is there too.
        if (kind) *kind = kind_of_mode(st.st_mode);
        return copy_str(found, found_size, name);
    }
    if (kind) *kind = e.kind;
    return copy_str(found, found_size, e.name.c_str());
}

const char* host_default_root(int drive) { return drive == 2 ? "/" : nullptr; }

bool host_cwd_below(const char* root, char* below, size_t below_size, size_t* depth) {
    char cwd[PC_PATH_MAX], real[PC_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || !realpath(root, real)) return false;
    size_t n = std::strlen(real);
    if (n == 1) n = 0;  // "/"
    if (std::strncmp(cwd, real, n) != 0 || (cwd[n] != '/' && cwd[n] != 0)) return false;
    const char* rest = cwd + n;
    while (*rest == '/') rest++;
    *depth = n;
    return copy_str(below, below_size, rest);
}

int host_run_in(const char* dir, int (*fn)(void)) {
    int saved = pc_sys.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (chdir(dir) != 0) PC_LOG(DOS, "dos: cannot enter %s\n", dir);
    int result = fn();
    if (saved >= 0) {
        if (fchdir(saved) != 0) PC_LOG(DOS, "dos: cannot return to the working directory\n");
        pc_sys.close(saved);
    }
    return result;
}
}  // namespace pc_files
