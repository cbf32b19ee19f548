#include "Viewer.h"

#include "platform/shell.h"

int main() {
    pgx::RunViewer(plat::command_line_a());
    return 0;
}
