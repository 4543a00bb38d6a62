#pragma once
// The cursor layer over QtSql, one header per concept; this one includes
// them all: errors, catalogue, dialect interface, database, fields and
// datasets, tables (keyset cursor on a named index) and queries.

#include "core/DateTimeText.h"
#include "data/TevixDbCatalog.h"
#include "data/TevixDbDataSet.h"
#include "data/TevixDbDatabase.h"
#include "data/TevixDbDialect.h"
#include "data/TevixDbError.h"
#include "data/TevixDbQuery.h"
#include "data/TevixDbTable.h"
