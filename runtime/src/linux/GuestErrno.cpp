/*
 * Translates a host errno value into the number a Linux guest expects, by searching a table of
 * pairs from its first row down.
 */
#include "runtime/GuestErrno.h"

#include <cerrno>
#include <utility>

namespace GuestErrno {
namespace {

// Host constant -> Linux number. Where the host gives two names one value (EAGAIN and
// EWOULDBLOCK, ENOTSUP and EOPNOTSUPP on Linux) the first row wins, and both mean the
// same to the guest.
constexpr std::pair<int, uint32_t> kTable[] = {
    {EPERM, 1},         {ENOENT, 2},        {ESRCH, 3},          {EINTR, 4},          {EIO, 5},
    {ENXIO, 6},         {E2BIG, 7},         {ENOEXEC, 8},        {EBADF, 9},          {ECHILD, 10},
    {EAGAIN, 11},       {ENOMEM, 12},       {EACCES, 13},        {EFAULT, 14},        {ENOTBLK, 15},
    {EBUSY, 16},        {EEXIST, 17},       {EXDEV, 18},         {ENODEV, 19},        {ENOTDIR, 20},
    {EISDIR, 21},       {EINVAL, 22},       {ENFILE, 23},        {EMFILE, 24},        {ENOTTY, 25},
    {ETXTBSY, 26},      {EFBIG, 27},        {ENOSPC, 28},        {ESPIPE, 29},        {EROFS, 30},
    {EMLINK, 31},       {EPIPE, 32},        {EDOM, 33},          {ERANGE, 34},        {EDEADLK, 35},
    {ENAMETOOLONG, 36}, {ENOLCK, 37},       {ENOSYS, 38},        {ENOTEMPTY, 39},     {ELOOP, 40},
    {ENOMSG, 42},       {EIDRM, 43},        {ENOLINK, 67},       {EPROTO, 71},        {EMULTIHOP, 72},
    {EBADMSG, 74},      {EOVERFLOW, 75},    {EILSEQ, 84},        {EUSERS, 87},        {ENOTSOCK, 88},
    {EDESTADDRREQ, 89}, {EMSGSIZE, 90},     {EPROTOTYPE, 91},    {ENOPROTOOPT, 92},   {EPROTONOSUPPORT, 93},
    {ESOCKTNOSUPPORT, 94}, {EOPNOTSUPP, 95}, {ENOTSUP, 95},      {EPFNOSUPPORT, 96},  {EAFNOSUPPORT, 97},
    {EADDRINUSE, 98},   {EADDRNOTAVAIL, 99}, {ENETDOWN, 100},    {ENETUNREACH, 101},  {ENETRESET, 102},
    {ECONNABORTED, 103}, {ECONNRESET, 104}, {ENOBUFS, 105},      {EISCONN, 106},      {ENOTCONN, 107},
    {ESHUTDOWN, 108},   {ETOOMANYREFS, 109}, {ETIMEDOUT, 110},   {ECONNREFUSED, 111}, {EHOSTDOWN, 112},
    {EHOSTUNREACH, 113}, {EALREADY, 114},   {EINPROGRESS, 115},  {ESTALE, 116},       {EDQUOT, 122},
    {ECANCELED, 125},   {EOWNERDEAD, 130},  {ENOTRECOVERABLE, 131},
};

}  // namespace

// The table matters on hosts whose numbering differs: macOS has EAGAIN as 35 and EDEADLK as 11,
// while Linux has them the other way round, so an untranslated EAGAIN would reach the guest as a
// deadlock. Host constants are compared by value, hence the table can be compiled on either
// system.
uint32_t FromHost(int hostErrno) {
    for (const auto& [host, guest] : kTable)
        if (host == hostErrno) return guest;
    // A value without a row passes through unchanged, so 0 stays 0 and an error that is missing
    // from the table keeps the host's number. A new row is needed wherever that number means
    // something else on Linux.
    return static_cast<uint32_t>(hostErrno);
}

}  // namespace GuestErrno
