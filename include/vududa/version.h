/* The kit's version, for C and C++. A minor version only adds (a door built
 * against 2.x runs on any later 2.y); a major version may change or remove what
 * the public headers declare, and the shared library's SONAME (libvududa.so.2)
 * changes with it. */
#ifndef VUDUDA_VERSION_H
#define VUDUDA_VERSION_H

#define VUDUDA_VERSION_MAJOR 2
#define VUDUDA_VERSION_MINOR 67
#define VUDUDA_VERSION_PATCH 0
#define VUDUDA_VERSION_STRING "2.67.0"
/* One number to compare: 20067 for 2.67. */
#define VUDUDA_VERSION_NUMBER (VUDUDA_VERSION_MAJOR * 10000 + VUDUDA_VERSION_MINOR)

#endif
