/* The kernel's own status layouts (struct stat and struct stat64 of 32-bit PowerPC),
 * through the raw calls a C library no longer makes: apart from the C library's struct
 * stat, whose name they share. */
#include <asm/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime_services_kernel_stat.h"

int kernel_stat(const char *path, struct kernel_status *out) {
    struct stat status;
    if (syscall(SYS_stat, path, &status) != 0) return -1;
    out->size = status.st_size;
    out->mode = status.st_mode;
    out->links = status.st_nlink;
    out->inode = status.st_ino;
    return 0;
}

int kernel_stat64(const char *path, struct kernel_status *out) {
    struct stat64 status;
    if (syscall(SYS_stat64, path, &status) != 0) return -1;
    out->size = status.st_size;
    out->mode = status.st_mode;
    out->links = status.st_nlink;
    out->inode = status.st_ino;
    return 0;
}
