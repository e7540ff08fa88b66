#include "app/pictures.h"
#include "app/tform1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // Message boxes and any other window take the program's icon, and the
    // desktop matches the window to its entry by this name.
    QApplication::setWindowIcon(app::programIcon());
    QGuiApplication::setDesktopFileName(app::desktopFileId());
    TForm1 form;
    form.show();
    return application.exec();
}
