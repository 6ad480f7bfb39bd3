/*
 * Gives MEDIA_EXPORT default symbol visibility under MEDIA_LIBRARY and leaves it empty elsewhere.
 */
#pragma once

#if defined(MEDIA_LIBRARY)
#  define MEDIA_EXPORT __attribute__((visibility("default")))
#else
#  define MEDIA_EXPORT
#endif
