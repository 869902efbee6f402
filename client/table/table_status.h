// Status codes of the table engine (kTableOk, kTable...). Operations that can fail for more than
// one reason return one of these; the table command handlers turn them into request errors.
#ifndef TZC_TABLE_TABLE_STATUS_H_
#define TZC_TABLE_TABLE_STATUS_H_

// The codes and their messages live in the catalogue.
#include "base/error_catalog.h"

#endif  // TZC_TABLE_TABLE_STATUS_H_
