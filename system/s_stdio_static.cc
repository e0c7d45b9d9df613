/*
 * Fills the sprintf and printf cells on demand; each cell is a constant-initialised local, so
 * start-up code elsewhere can reach it.
 */
#include "system/s_stdio_static.h"

NM_CELL_REF<NM_ROUTINE> S_STDIO_STATIC::sprintf_routine() {
  static constinit NM_CELL_ACCESSOR<NM_ROUTINE> cell;
  return cell([] { return nm_from_pointer<NM_ROUTINE>(sprintf_address()); });
}

NM_CELL_REF<NM_ROUTINE> S_STDIO_STATIC::printf_routine() {
  static constinit NM_CELL_ACCESSOR<NM_ROUTINE> cell;
  return cell([] { return nm_from_pointer<NM_ROUTINE>(printf_address()); });
}
