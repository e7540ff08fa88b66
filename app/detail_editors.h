#pragma once
// The detail editors above the grid as one record: what the focused company
// fills them with, and what an apply reads from them.
#include "editing/focused_company.h"

class TForm1;

namespace app {

void showInEditors(TForm1& form, const editing::EditorValues& values);
editing::EditorValues editorValues(const TForm1& form);

}  // namespace app
