// The floor of the suite runner: only the runner's own I/O on a suite
// folder, with no test-case work at all. It lists the folder with readdir
// and, for every regular file, opens it, seeks to its end, tells the size,
// seeks back, reads it whole with one fread and closes it; nothing else, not
// even a result line (one count line closes the run). The runner's time
// divided by this program's time is the cost of everything the runner adds
// per test, printing its result lines included.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Same path buffer as the runner, so that both make the same system calls.
constexpr size_t PATH_BUFFER_SIZE = 1024;

// Reads the file whole; false when it cannot be read.
static bool read_whole(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr) return false;
    bool ok = false;
    if (fseek(file, 0, SEEK_END) == 0) {
        long size = ftell(file);
        if (size >= 0 && fseek(file, 0, SEEK_SET) == 0) {
            char *body = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
            if (body != nullptr) {
                ok = fread(body, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
                body[size] = 0;
                free(body);
            }
        }
    }
    fclose(file);
    return ok;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    DIR *dir = opendir(argv[1]);
    if (dir == nullptr) {
        fprintf(stderr, "cannot open folder '%s'\n", argv[1]);
        return 1;
    }
    char path[PATH_BUFFER_SIZE];
    size_t prefix = strlen(argv[1]);
    if (prefix + 2 > sizeof path) return 1;
    memcpy(path, argv[1], prefix);
    path[prefix++] = '/';
    long total = 0;
    long unreadable = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_type != DT_REG) continue;
        size_t len = strlen(entry->d_name);
        if (prefix + len >= sizeof path) continue;
        memcpy(path + prefix, entry->d_name, len + 1);
        if (!read_whole(path)) unreadable++;
        total++;
    }
    printf("Total %ld, unreadable %ld\n", total, unreadable);
    closedir(dir);
    return 0;
}
