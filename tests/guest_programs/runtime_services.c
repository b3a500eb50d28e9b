/* What a hosted program asks of the system beside computing: files, a heap that gives
 * memory back, and faults. The first argument picks the case, so one program serves every
 * comparison with qemu-ppc:
 *   files      write a file, read it back, its status in every layout, descriptors,
 *              folders, errors as errno numbers
 *   heap       large blocks allocated and freed in a loop, a block grown by realloc
 *   fill       most of a 24 MiB guest RAM in use at once, in pieces and whole
 *   read, write         a load or store at an address nothing maps (SIGSEGV)
 *   call                a call into read-only data that holds no code (SIGILL)
 *   call-unmapped       a call to an address nothing maps (SIGSEGV)
 *   recursion           runaway recursion (SIGSEGV once the stack is exhausted) */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime_services_kernel_stat.h"

#define CHECK(condition) report(#condition, (condition))

static int failures;

static void report(const char *what, int ok) {
    if (!ok) {
        ++failures;
        printf("FAILED: %s (errno %d)\n", what, errno);
    }
}

/* The errno of a call that must fail, as a number and its text. */
static void expect_errno(const char *what, int result, int expected) {
    printf("%s: %d %s\n", what, result == -1 ? errno : 0, strerror(result == -1 ? errno : 0));
    report(what, result == -1 && errno == expected);
}

static int files(void) {
    const char *text = "first line\nsecond line, a little longer\n";
    FILE *out = fopen("services.txt", "w");
    CHECK(out != NULL);
    fputs(text, out);
    fprintf(out, "%d %.3f\n", 42, 2.5);
    CHECK(fclose(out) == 0);

    char line[128];
    FILE *in = fopen("services.txt", "r");
    CHECK(in != NULL);
    while (fgets(line, sizeof line, in) != NULL) printf("read: %s", line);
    fclose(in);

    struct stat status;
    CHECK(stat("services.txt", &status) == 0);
    printf("stat: size %lld regular %d links %d\n", (long long)status.st_size, S_ISREG(status.st_mode),
           (int)status.st_nlink);
    /* The kernel's own layouts, through the raw calls. */
    struct kernel_status kernel;
    CHECK(kernel_stat("services.txt", &kernel) == 0);
    printf("SYS_stat: size %lld regular %d links %u\n", kernel.size, S_ISREG(kernel.mode), kernel.links);
    CHECK(kernel.inode == (unsigned long long)(unsigned long)status.st_ino);
    CHECK(kernel_stat64("services.txt", &kernel) == 0);
    printf("SYS_stat64: size %lld regular %d links %u\n", kernel.size, S_ISREG(kernel.mode), kernel.links);
    CHECK(kernel.inode == (unsigned long long)status.st_ino);

    /* Descriptors: positioned and vectored transfers, seeking, truncation. */
    int fd = open("services.txt", O_RDWR);
    CHECK(fd >= 0);
    CHECK(lseek(fd, 0, SEEK_END) == status.st_size);
    CHECK(pwrite(fd, "FIRST", 5, 0) == 5);
    char head[12] = {0};
    CHECK(pread(fd, head, 11, 0) == 11);
    printf("pread: %s\n", head);
    CHECK(ftruncate(fd, 5) == 0);
    CHECK(fstat(fd, &status) == 0);
    printf("truncated: %lld\n", (long long)status.st_size);
    int copy = dup(fd);
    CHECK(copy > fd);
    CHECK(dup2(fd, 20) == 20);
    CHECK(fcntl(20, F_GETFD) == 0);
    CHECK(fcntl(20, F_SETFD, FD_CLOEXEC) == 0);
    CHECK(fcntl(20, F_GETFD) == FD_CLOEXEC);
    CHECK((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR);
    CHECK(lseek(copy, 1, SEEK_SET) == 1);
    CHECK(read(fd, head, 4) == 4);
    head[4] = 0;
    printf("shared position: %s\n", head);
    close(copy);
    close(20);
    close(fd);

    /* A pipe the program talks to itself through. */
    int ends[2];
    CHECK(pipe(ends) == 0);
    CHECK(write(ends[1], "through the pipe", 16) == 16);
    char piped[17] = {0};
    CHECK(read(ends[0], piped, 16) == 16);
    printf("pipe: %s\n", piped);
    close(ends[0]);
    close(ends[1]);

    /* Folders, renaming, removing, and what a missing file answers. */
    CHECK(mkdir("services.dir", 0755) == 0);
    expect_errno("mkdir again", mkdir("services.dir", 0755), EEXIST);
    CHECK(rename("services.txt", "services.dir/moved.txt") == 0);
    CHECK(access("services.dir/moved.txt", R_OK | W_OK) == 0);
    expect_errno("access after rename", access("services.txt", F_OK), ENOENT);
    expect_errno("rmdir a full folder", rmdir("services.dir"), ENOTEMPTY);
    CHECK(chdir("services.dir") == 0);
    char cwd[4096];
    CHECK(getcwd(cwd, sizeof cwd) != NULL);
    printf("cwd ends in services.dir: %d\n", strlen(cwd) > 13 && strcmp(cwd + strlen(cwd) - 13, "/services.dir") == 0);
    expect_errno("getcwd too small", getcwd(cwd, 2) == NULL ? -1 : 0, ERANGE);
    CHECK(remove("moved.txt") == 0);
    CHECK(chdir("..") == 0);
    CHECK(rmdir("services.dir") == 0);
    errno = 0;
    FILE *missing = fopen("services.txt", "r");
    expect_errno("fopen a removed file", missing == NULL ? -1 : 0, ENOENT);
    expect_errno("remove a missing file", remove("services.txt"), ENOENT);
    expect_errno("open in a missing folder", open("runtime-services-missing/x", O_RDONLY), ENOENT);
    expect_errno("close a closed descriptor", close(fd), EBADF);
    return failures;
}

static unsigned checksum(const unsigned char *p, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; i += 4096) sum = sum * 31 + p[i];
    return sum;
}

static int heap(void) {
    /* Blocks of 1 MiB are mapped by malloc and unmapped by free: a heap that kept them
     * would be exhausted within a few dozen rounds. */
    unsigned total = 0;
    for (int round = 0; round < 64; ++round) {
        unsigned char *block = malloc(1u << 20);
        CHECK(block != NULL);
        if (block == NULL) break;
        memset(block, round, 1u << 20);
        total += checksum(block, 1u << 20);
        free(block);
    }
    printf("64 rounds of 1 MiB: %u\n", total);
    /* A string grown by realloc, mapped and remapped. */
    size_t size = 1u << 16;
    char *text = malloc(size);
    CHECK(text != NULL);
    memset(text, 'a', size);
    while (size < (8u << 20)) {
        text = realloc(text, size * 2);
        CHECK(text != NULL);
        if (text == NULL) return failures;
        memset(text + size, 'a' + (int)(size % 26), size);
        size *= 2;
    }
    printf("grown to %zu: %u\n", size, checksum((unsigned char *)text, size));
    free(text);
    /* Small blocks from the break, freed in between. */
    void *small[4096];
    for (int i = 0; i < 4096; ++i) small[i] = malloc(64 + i % 512);
    for (int i = 0; i < 4096; i += 2) free(small[i]);
    for (int i = 0; i < 4096; i += 2) small[i] = calloc(1, 100);
    for (int i = 0; i < 4096; ++i) free(small[i]);
    printf("small blocks: done\n");
    return failures;
}

static int fill(void) {
    /* 18 MiB of a 24 MiB guest RAM in use at once, in blocks of several sizes, then as one
     * block where they were: only freed blocks that merge again leave room for it. */
    enum { kBlocks = 17 };
    unsigned char *blocks[kBlocks];
    unsigned total = 0;
    for (int i = 0; i < kBlocks; ++i) {
        const size_t size = i == 0 ? (2u << 20) + 12345 : (i % 2 ? 1u << 20 : (1u << 20) - 1000);
        blocks[i] = malloc(size);
        CHECK(blocks[i] != NULL);
        if (blocks[i] == NULL) return failures;
        memset(blocks[i], i + 1, size);
        total += checksum(blocks[i], size);
    }
    for (int i = 0; i < kBlocks; ++i) free(blocks[i]);
    unsigned char *whole = malloc(18u << 20);
    CHECK(whole != NULL);
    if (whole != NULL) {
        memset(whole, 7, 18u << 20);
        total += checksum(whole, 18u << 20);
        free(whole);
    }
    printf("filled: %u\n", total);
    return failures;
}

/* Addresses kept in memory, so that nothing follows them as constants. */
static volatile uintptr_t hidden;
static const uint32_t no_code[8];

static int depth(int n) {
    volatile char frame[8];
    frame[0] = (char)n;
    return n == 0 ? 0 : depth(n + 1) + frame[0];
}

int main(int argc, char **argv) {
    const char *which = argc > 1 ? argv[1] : "";
    printf("case %s\n", which);
    fflush(stdout);
    if (strcmp(which, "files") == 0) return files();
    if (strcmp(which, "heap") == 0) return heap();
    if (strcmp(which, "fill") == 0) return fill();
    if (strcmp(which, "read") == 0) {
        hidden = 0x10;
        return *(volatile int *)hidden;
    }
    if (strcmp(which, "write") == 0) {
        hidden = 0xF0000000u;
        *(volatile int *)hidden = 1;
    }
    if (strcmp(which, "call") == 0) {
        hidden = (uintptr_t)no_code;
        ((void (*)(void))hidden)();
    }
    if (strcmp(which, "call-unmapped") == 0) {
        hidden = 0x100;
        ((void (*)(void))hidden)();
    }
    if (strcmp(which, "recursion") == 0) return depth(1);
    return 100;
}
