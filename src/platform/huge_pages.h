#pragma once
// Big pictures and raws are decoded into hundreds of megabytes of fresh memory, and where each
// page touched for the first time is a costly trap (virtual machines above all) that trap is
// most of the work. glibc backs its big blocks with huge pages when asked, but reads that
// setting only when a program starts: a program that wants it starts itself once more.

namespace mk {

// The environment variable and the setting in it.
inline constexpr const char* kGlibcTunables = "GLIBC_TUNABLES";
inline constexpr const char* kHugePagesTunable = "glibc.malloc.hugetlb=1";

// Runs this program again (same arguments, same process) with the huge-page setting added to
// GLIBC_TUNABLES, unless that variable already names it. Returns only when the new start
// failed, with the environment as it was; the caller then goes on as it is.
void restart_with_huge_pages(char** argv);

}  // namespace mk
