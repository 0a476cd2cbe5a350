// Runs a fuzz target's entry function once on every file named on the
// command line, or found in a folder named there, in name order: the
// regression inputs and the seeds, without libFuzzer and with any compiler.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);

namespace {

std::vector<fs::path> InputsUnder(const fs::path& path) {
    if (!fs::is_directory(path)) return {path};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool RunOne(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::printf("%s (%zu bytes)\n", path.string().c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    size_t nRun = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& path : InputsUnder(argv[i])) {
            if (!RunOne(path)) {
                std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
                return 1;
            }
            ++nRun;
        }
    }
    // A wrong folder name must not pass as a clean run.
    if (nRun == 0) {
        std::fprintf(stderr, "no input found\n");
        return 1;
    }
    std::printf("%zu inputs ran without a fault\n", nRun);
    return 0;
}
