// The 9 Professional code tables plug in here: the entry arrays of the seven tables, and a WmaDecProTables record
// that points to them in place of the null (docs/wma.md gives each table's symbols and first-level width).
#include "decoders/wma/pro/code_tables.h"

namespace zkaudec::wma::pro {

const WmaDecProTables* const kProCodeTables = nullptr;

}  // namespace zkaudec::wma::pro
