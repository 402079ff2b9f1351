// The look of the report lists that the list draws for us: white and light
// grey stripes (also below the last row), vertical grid lines down to the
// bottom, the selection's own colours, and the half-blended icons of rows
// that are cut.
#pragma once

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <vector>

namespace velor::datadeck {

inline const wxColour kStripeColour(236, 236, 236);
// The rows' text, on the handheld's lists and the PC's.
inline const wxColour kRowText(34, 79, 120);
// A selected row: white on blue while its list has the keyboard focus, the
// row text on the button face otherwise, so that a user sees which list the
// edit commands act on.
inline const wxColour kFocusedSelection(122, 170, 211);

// Appends a half-blended copy of every image; the copy of image i is then
// image i + (count before the call). Answers that count.
int AddHalfBlendedIcons(wxImageList& list);
// Stripes on odd rows, grid lines between the columns, both carried on below
// the rows to the bottom of the list, also of a list without rows; selected
// rows in the colours above in place of the theme's.
void SetUpReportLook(wxListCtrl& list);
// A plain click on an unselected row selects that row alone. wxGTK's list
// clears a single selected row only when it is its current row, which rows
// selected again after a refresh (or left by a ctrl-click that took the
// current row out) are not: a copy would take them with the clicked one.
void SelectAloneOnPlainClick(wxListCtrl& list);
// Gives each report column its width from `widths` where the header's and
// the rows' texts fit in it with the list's font, and the width of its
// widest text where one does not (a text cut short hides what it says).
void FitColumnsToTexts(wxListCtrl& list, const std::vector<int>& widths);

}  // namespace velor::datadeck
