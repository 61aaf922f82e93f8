// The errno names the file calls report that a system's C library may lack:
// the error currency of platform/file_calls.hpp is the errno, and the errno
// table of the file services names these. MinGW-w64's errno.h stops at the
// socket errors; the values given here lie above all of its own, and only
// this program's Windows backend ever reports them.
#pragma once

#include <cerrno>

#ifndef EDQUOT
#define EDQUOT 2001  // a quota is exhausted: the disk is full for this user
#endif
#ifndef ENOMEDIUM
#define ENOMEDIUM 2002  // no medium in the drive: the drive is not ready
#endif
#ifndef ESTALE
#define ESTALE 2003  // a network file is gone from under its handle
#endif
