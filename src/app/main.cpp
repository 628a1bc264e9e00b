// Entry point of the main program. Placeholder until the start-up sequence lands.
#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QQmlApplicationEngine engine(QUrl(QStringLiteral("qrc:/Main.qml")));
    return app.exec();
}
