/* Stand-in: only the version line that CMake's FindCURL reads. */
#define LIBCURL_VERSION "8.7.1"
