/*
 * SIPRA_EXPORT exports symbols when SIPRA_LIBRARY is defined and imports them otherwise.
 */
#pragma once

#include <QtGlobal>

#if defined(SIPRA_LIBRARY)
#  define SIPRA_EXPORT Q_DECL_EXPORT
#else
#  define SIPRA_EXPORT Q_DECL_IMPORT
#endif
