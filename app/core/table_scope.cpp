// Selecting a window's table for one handler.
#include "core/table_scope.h"

#include "kvengine.h"

namespace kv::app {

TableScope::TableScope(int16_t table, int16_t index) : table_(table), index_(index) {
    previous_table_ = d4select(-1);
    if (const D4TABLE *current = d4ptr()) previous_index_ = current->index_selected;
    reselect();
}

void TableScope::reselect() const {
    if (table_ < 0) return;
    d4select(table_);
    i4select(index_);
}

TableScope::~TableScope() {
    if (previous_table_ < 0) return;
    d4select(previous_table_);
    // A table closed by the handler stays unselected.
    if (d4select(-1) != previous_table_) return;
    // The interrupted handler's table gets back the index it had selected.
    if (const D4TABLE *current = d4ptr(); current && current->index_selected != previous_index_)
        i4select(previous_index_);
}

}  // namespace kv::app
