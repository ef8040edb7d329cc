// glibc's struct stat (read by <sys/stat.h> and <fcntl.h>) as macOS names
// its times, for scripts/check-macos: stat(2) on macOS gives st_atimespec,
// st_mtimespec and st_ctimespec, and st_atime, st_mtime and st_ctime are
// their seconds; glibc's st_atim, st_mtim and st_ctim are Linux only.
#define st_atim st_atimespec
#define st_mtim st_mtimespec
#define st_ctim st_ctimespec
#include_next <bits/struct_stat.h>
#undef st_atim
#undef st_mtim
#undef st_ctim
#undef st_atime
#undef st_mtime
#undef st_ctime
#define st_atime st_atimespec.tv_sec
#define st_mtime st_mtimespec.tv_sec
#define st_ctime st_ctimespec.tv_sec
