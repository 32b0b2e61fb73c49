/*
 * Walks /proc to find the processes below a root and adds up or compares their memory. One pass
 * over /proc maps parents to children, a walk from the root turns that map into a list, and a
 * small reader takes one number per process from its text files. Nothing is kept between calls, so
 * two calls may see different trees.
 */
#include "ProcMemory.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace
{

std::multimap<pid_t, pid_t> childrenByParent()
{
    std::multimap<pid_t, pid_t> out;
    DIR *dir = opendir("/proc");
    if (!dir)
        return out;
    while (dirent *e = readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Skips names that are not wholly a number: "self" gives 0, and "12ab" stops before its
        // end.
        if (pid <= 0 || *end != 0)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE *f = std::fopen(path, "r");
        if (!f)
            continue;
        char buf[1024];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        // The name may hold spaces and brackets; the parent follows the last ')'.
        const char *close = std::strrchr(buf, ')');
        char state = 0;
        long ppid = 0;
        // For "42 (a) b) S 7 ..." this reads S and 7, so 42 is filed under parent 7.
        if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2)
            out.emplace(pid_t(ppid), pid_t(pid));
    }
    closedir(dir);
    return out;
}

std::vector<pid_t> tree(pid_t root)
{
    const auto children = childrenByParent();
    std::vector<pid_t> all{root};
    // Indexed because push_back may move the elements; children appended here are visited in turn,
    // level by level.
    for (size_t i = 0; i < all.size(); ++i) {
        auto range = children.equal_range(all[i]);
        for (auto it = range.first; it != range.second; ++it)
            all.push_back(it->second);
    }
    return all;
}

// The first field of that name, in kB, of a /proc file of the process, in bytes.
long long field(pid_t pid, const char *file, const char *name)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), file);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return 0;
    char line[256];
    long long kb = 0;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        // The names passed end in a colon, so "Pss:" does not match "Pss_Anon:".
        if (std::strncmp(line, name, length) == 0) {
            kb = std::atoll(line + length);
            break;
        }
    }
    std::fclose(f);
    // "VmRSS: 2048 kB" gives 2097152; an absent field gives 0.
    return kb * 1024;
}

long long residentBytes(pid_t pid)
{
    return field(pid, "status", "VmRSS:");
}

} // namespace

long long fnTreeResidentBytes(pid_t root, bool withChildren)
{
    if (!withChildren)
        return residentBytes(root);
    long long sum = 0;
    // A process that ended since the scan adds 0.
    for (pid_t pid : tree(root))
        sum += residentBytes(pid);
    return sum;
}

int fnTreeProcessCount(pid_t root)
{
    return int(tree(root).size());
}

long long fnTreeProportionalBytes(pid_t root, bool withChildren)
{
    if (!withChildren)
        return field(root, "smaps_rollup", "Pss:");
    long long sum = 0;
    for (pid_t pid : tree(root))
        sum += field(pid, "smaps_rollup", "Pss:");
    return sum;
}

pid_t fnLargestChild(pid_t root)
{
    pid_t largest = 0;
    long long most = -1;
    for (pid_t pid : tree(root)) {
        // The root's -1 never exceeds the starting -1, while a child reading 0 still does.
        const long long rss = pid == root ? -1 : residentBytes(pid);
        if (rss > most) {
            most = rss;
            largest = pid;
        }
    }
    return largest;
}
