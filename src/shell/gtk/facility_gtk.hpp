// For the facility files that act on the window through GTK.
#pragma once

#include <gtk/gtk.h>

#include "shell/facility_table.hpp"

namespace zorvik::shell::facility {

// The window `main`, null before it exists or after it is gone.
inline GtkWindow* window() { return static_cast<GtkWindow*>(main_gtk_window()); }

}  // namespace zorvik::shell::facility
