#pragma once
// A closed QComboBox emits `activated` for the mouse wheel, the arrow,
// page, Home and End keys and typed letters as if the user had picked an
// entry. Where picking acts at once (a preset applied to cameras or to the
// naming), those must not count: with this filter the entry changes only
// through the open list, which the mouse or Alt+Down, F4 or Space open.

class QComboBox;

namespace vekt {
namespace tethra {

// Installs the filter on the combo box; it lives as the box's child.
void combo_choose_only_from_list(QComboBox* combo);

}  // namespace tethra
}  // namespace vekt
