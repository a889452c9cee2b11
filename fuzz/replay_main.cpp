// A plain driver for the fuzz targets, for compilers without libFuzzer: runs
// LLVMFuzzerTestOneInput once on every file named on the command line, and on
// every file below every folder named there. Exits with 0 when all ran; a
// failed check stops the program (that is the finding).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Defined only by the targets that prepare something once.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool run_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stdout, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that the sanitizers see any read past its end.
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    input.shrink_to_fit();
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        fprintf(stdout, "usage: %s <file or folder>...\n", argv[0]);
        return 2;
    }
    long count = 0;
    bool ok = true;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (!entry.is_regular_file()) continue;
                ok = run_file(entry.path()) && ok;
                count++;
            }
        } else {
            ok = run_file(arg) && ok;
            count++;
        }
    }
    fprintf(stdout, "replay: %ld inputs ran\n", count);
    return ok && count > 0 ? 0 : 1;
}
