/* A file's status as the kernel's layouts gave it. */
struct kernel_status {
    long long size;
    unsigned mode;
    unsigned links;
    unsigned long long inode;
};

int kernel_stat(const char *path, struct kernel_status *out);
int kernel_stat64(const char *path, struct kernel_status *out);
