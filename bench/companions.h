// The companion commands of the real homeinv binary (import, export, report inventory, check), each run
// in a child process of its own on the benchmark's data set, next to SQLite doing the same work in a
// child process: their times, their peak memory and the syncs of an import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dataset.h"

namespace homeinv::bench {

class Companions {
  public:
    // root: the run's folder, where each size gets a folder of its own; homeinv: the program measured.
    Companions(std::filesystem::path root, std::string homeinv, std::uint64_t seed, bool keep);

    // The figures at n items, from the data set's rows.  Sizes come smallest first: the 10,000-item
    // inventory is kept for the small imports the larger sizes are measured against.
    void run(std::size_t n, const std::vector<Row>& rows);

  private:
    void import_figures(std::size_t n, const std::filesystem::path& csv, const std::filesystem::path& dir);
    void whole_file_figures(std::size_t n, const std::filesystem::path& dir);
    void small_import_figures(std::size_t n, const std::filesystem::path& dir);
    void find_figures(std::size_t n, const std::vector<Row>& rows, const std::filesystem::path& dir);
    std::uint64_t traced_syncs(const std::filesystem::path& csv, const std::filesystem::path& dir,
                               std::string* error);

    std::filesystem::path root_;
    std::string homeinv_;
    std::string strace_;  // empty when strace is not installed
    std::uint64_t seed_;
    bool keep_;
    std::filesystem::path small_inventory_;  // the 10,000-row import's folder
    std::uint64_t first_syncs_ = 0;          // the syncs of an import at the smallest size run
    std::size_t first_size_ = 0;
    bool noted_starter_ = false;
    bool plan_checked_ = false;
};

}  // namespace homeinv::bench
