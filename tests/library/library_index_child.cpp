// Indexes one job over and over, alternately with many files and with a few, until it is
// killed: a job cut off by a crash must still be found whole, in one form or the other.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "library/library_index.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long many = std::strtol(argv[2], nullptr, 10);
  auto job_of = [](long n, const char* tag) {
    mk::LibraryJob job{"/jobs/big.job", "Big", "", {}};
    for (long i = 0; i < n; ++i) {
      mk::LibraryFile f;
      f.path = "/media/pat/CARD/" + std::string(tag) + std::to_string(i) + ".jpg";
      f.fileName = std::string(tag) + std::to_string(i) + ".jpg";
      f.caption = "a caption that the full-text index has to split into several words";
      job.files.push_back(std::move(f));
    }
    return job;
  };
  const mk::LibraryJob big = job_of(many, "new");
  const mk::LibraryJob small = job_of(10, "old");
  auto volume = [](std::string_view) { return std::string("This computer"); };
  for (;;) {
    for (const auto* job : {&big, &small}) {
      auto db = mk::open_library(argv[1]);
      if (!db) return 1;
      if (!mk::index_library_job(*db, *job, mk::library_now_text(), volume)) return 1;
    }
  }
}
