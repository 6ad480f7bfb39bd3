/*
 * Marks the library's symbols for export while FASOLT_LIBRARY is defined, for import otherwise.
 */
#pragma once

#include <QtGlobal>

#if defined(FASOLT_LIBRARY)
#  define FASOLT_EXPORT Q_DECL_EXPORT
#else
#  define FASOLT_EXPORT Q_DECL_IMPORT
#endif
