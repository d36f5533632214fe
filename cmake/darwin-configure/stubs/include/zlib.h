/* Stand-in: only the version line that CMake's FindZLIB reads. */
#define ZLIB_VERSION "1.2.12"
