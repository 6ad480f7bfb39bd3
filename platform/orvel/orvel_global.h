/*
 * Marks symbols as exported while ORVEL_LIBRARY is defined, otherwise as imported.
 */
#pragma once

#include <QtGlobal>

#if defined(ORVEL_LIBRARY)
#  define ORVEL_EXPORT Q_DECL_EXPORT
#else
#  define ORVEL_EXPORT Q_DECL_IMPORT
#endif
