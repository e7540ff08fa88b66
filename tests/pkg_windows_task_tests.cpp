// The Task Scheduler task shipped for a nightly check: a task definition
// Task Scheduler imports, running the script shipped beside the program.
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

const QString kDir = QStringLiteral(SMTPTEST_PACKAGING_DIR "/windows/");

// Element path ("Task/Actions/Exec/Command") to its text, and the root's namespace.
struct Parsed {
    std::map<std::string, std::string> text;
    QString rootNamespace, rootVersion, error;
};

Parsed parse(const QString& file)
{
    Parsed p;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        p.error = f.errorString();
        return p;
    }
    QXmlStreamReader xml(&f);
    QStringList path;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (path.isEmpty()) {
                p.rootNamespace = xml.namespaceUri().toString();
                p.rootVersion = xml.attributes().value("version").toString();
            }
            path << xml.name().toString();
            break;
        case QXmlStreamReader::EndElement:
            path.removeLast();
            break;
        case QXmlStreamReader::Characters:
            if (!xml.isWhitespace())
                p.text[path.join('/').toStdString()] += xml.text().toString().toStdString();
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        p.error = xml.errorString() + " at line " + QString::number(xml.lineNumber());
    return p;
}

}  // namespace

TEST(WindowsTask, IsATaskSchedulerDefinitionThatRunsTheShippedScriptNightly)
{
    const Parsed t = parse(kDir + "smtp-settings-check-nightly.xml");
    ASSERT_TRUE(t.error.isEmpty()) << t.error.toStdString();
    EXPECT_EQ(t.rootNamespace, "http://schemas.microsoft.com/windows/2004/02/mit/task");
    EXPECT_EQ(t.rootVersion, "1.2");
    // Daily at 02:30, once at a time, never without end.
    EXPECT_EQ(t.text.at("Task/Triggers/CalendarTrigger/ScheduleByDay/DaysInterval"), "1");
    EXPECT_EQ(t.text.at("Task/Triggers/CalendarTrigger/StartBoundary").substr(10), "T02:30:00");
    EXPECT_EQ(t.text.at("Task/Settings/MultipleInstancesPolicy"), "IgnoreNew");
    EXPECT_EQ(t.text.at("Task/Settings/ExecutionTimeLimit"), "PT2H");
    // The account's password is asked at import, never kept in the file.
    EXPECT_EQ(t.text.at("Task/Principals/Principal/LogonType"), "Password");
    EXPECT_EQ(t.text.count("Task/Principals/Principal/UserId"), 0u);
    // The script the installer puts beside the program, quoted for the space in its folder.
    const std::string command = t.text.at("Task/Actions/Exec/Command");
    EXPECT_EQ(command, "\"C:\\Program Files\\SMTP Settings\\smtp-settings-check-nightly.cmd\"");
    EXPECT_TRUE(QFile::exists(kDir + "smtp-settings-check-nightly.cmd"));
}
