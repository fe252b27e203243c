/*
 * The program's entry point: it selects the offscreen platform for the modes that need no display,
 * declares the command-line options, then runs the screenshots, the console install or the wizard.
 * The user name from USER is the default for both the PostgreSQL user and the first sign-in.
 */
#include "Engine.h"
#include "FrontEnds.h"
#include "Wizard.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    // Console runs, pictures and the help text need no display; the platform is chosen when the
    // application object is made, so this must come first.
    static const QByteArrayList printOnly{"-h", "--help", "--help-all", "-v", "--version"};
    // Raw argv is scanned because the parser needs the application object; the prefix test also
    // catches "--screenshots=folder".
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--cli" || arg.startsWith("--screenshots") || printOnly.contains(arg))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quarn-installer"));
    QApplication::setApplicationVersion(QStringLiteral("0.1"));

    // When USER is unset, the pg-user and account options default to an empty text.
    const QString user = qEnvironmentVariable("USER");
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Installs Quarnel for the signed-in user (no administrator rights needed)."));
    args.addHelpOption();
    args.addVersionOption();
    args.addOptions({
        {QStringLiteral("cli"), QStringLiteral("Install without a window (the sign-in password is read from standard input).")},
        {QStringLiteral("dir"), QStringLiteral("Install folder."), QStringLiteral("folder"), installer::Engine::defaultDir()},
        {QStringLiteral("port"), QStringLiteral("Web port."), QStringLiteral("port"), QStringLiteral("8096")},
        {QStringLiteral("pg-host"), QStringLiteral("PostgreSQL socket folder or host (default: found automatically)."),
         QStringLiteral("host")},
        {QStringLiteral("pg-port"), QStringLiteral("PostgreSQL port."), QStringLiteral("port"), QStringLiteral("5432")},
        {QStringLiteral("pg-user"), QStringLiteral("PostgreSQL user (default: you; password in QUARN_PG_PASSWORD)."),
         QStringLiteral("user"), user},
        {QStringLiteral("database"), QStringLiteral("Quarnel's own database."), QStringLiteral("name"), QStringLiteral("quarnel")},
        {QStringLiteral("account"), QStringLiteral("The first Quarnel sign-in (default: your user name)."),
         QStringLiteral("name"), user},
        {QStringLiteral("screenshots"), QStringLiteral("Save pictures of the pages in this folder and quit."),
         QStringLiteral("folder")},
    });
    // Help and version are printed here and the process exits, which is why they need no display.
    args.process(app);

    // Checked before --cli, so with both given only the pictures are made and nothing is
    // installed.
    if (args.isSet(QStringLiteral("screenshots")))
        return installer::saveScreenshots(args.value(QStringLiteral("screenshots")));
    if (args.isSet(QStringLiteral("cli")))
        return installer::installInConsole(args);
    installer::Wizard wizard;
    wizard.show();
    return app.exec();
}
