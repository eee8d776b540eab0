// The English translation file: complete, finished, in step with the sources, and embedded in
// the program as built.

#include "input_checks.h"
#include "ui_language.h"
#include "ui_texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

struct TsMessage {
    QString context;
    QString source;
    QString type;             // the translation's type attribute: empty when finished
    QStringList translations; // one, or one a numerus form
};

// Reads the messages of a Qt Linguist file; an empty list and a reason when it cannot.
std::vector<TsMessage> ReadTs(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    std::vector<TsMessage> messages;
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == u"name") {
            context = xml.readElementText();
            continue;
        }
        if (xml.name() != u"message") {
            continue; // TS and context: step inside
        }
        TsMessage m{context, {}, {}, {}};
        while (xml.readNextStartElement()) {
            if (xml.name() == u"source") {
                m.source = xml.readElementText();
            } else if (xml.name() == u"translation") {
                m.type = xml.attributes().value(QStringLiteral("type")).toString();
                bool numerus = false;
                QString text;
                while (!xml.atEnd()) {
                    xml.readNext();
                    if (xml.isCharacters()) {
                        text += xml.text();
                    } else if (xml.isStartElement() && xml.name() == u"numerusform") {
                        numerus = true;
                        m.translations << xml.readElementText();
                    } else if (xml.isEndElement() && xml.name() == u"translation") {
                        break;
                    }
                }
                if (!numerus) {
                    m.translations << text;
                }
            } else {
                xml.skipCurrentElement();
            }
        }
        messages.push_back(m);
    }
    if (xml.hasError()) {
        *error = xml.errorString();
        return {};
    }
    return messages;
}

QString Key(const TsMessage& m) {
    return m.context + QStringLiteral(" | ") + m.source;
}

// The %1, %2 ... and %n a text fills in.
QStringList Placeholders(const QString& text) {
    static const QRegularExpression kPlaceholder(QStringLiteral("%(\\d+|n)"));
    QStringList found;
    for (const QRegularExpressionMatch& m : kPlaceholder.globalMatch(text)) {
        found << m.captured();
    }
    found.sort();
    return found;
}

std::vector<TsMessage> Committed() {
    QString error;
    std::vector<TsMessage> messages = ReadTs(QStringLiteral(QV_TS_FILE), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return messages;
}

TEST(TranslationFile, EveryTextHasAFinishedEnglishTranslation) {
    const std::vector<TsMessage> messages = Committed();
    ASSERT_FALSE(messages.empty());
    QSet<QString> seen;
    for (const TsMessage& m : messages) {
        SCOPED_TRACE(Key(m).toStdString());
        EXPECT_FALSE(seen.contains(Key(m))) << "given twice";
        seen.insert(Key(m));
        // "unfinished", "vanished" and "obsolete" are all refused.
        EXPECT_TRUE(m.type.isEmpty()) << "type=\"" << m.type.toStdString() << '"';
        ASSERT_FALSE(m.translations.isEmpty());
        for (const QString& t : m.translations) {
            EXPECT_FALSE(t.trimmed().isEmpty()) << "empty translation";
            EXPECT_FALSE(HasCjk(t)) << t.toStdString();
            EXPECT_EQ(Placeholders(t), Placeholders(m.source)) << t.toStdString();
        }
    }
}

// lupdate run again over the same sources must find exactly the texts of the committed file:
// a text added to the code without its translation shows up here as missing.
TEST(TranslationFile, HoldsEveryTextOfTheSourcesAndNoOther) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath(QStringLiteral("fresh_en.ts"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_TS_FILE), fresh));
    QFile options(QStringLiteral(QV_LUPDATE_OPTIONS_FILE));
    ASSERT_TRUE(options.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList arguments =
        QString::fromUtf8(options.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Keep what vanished, so that a text dropped from the code is seen as well.
    arguments.removeAll(QStringLiteral("-no-obsolete"));
    arguments << QStringLiteral("@" QV_LUPDATE_SOURCES) << QStringLiteral("-ts") << fresh;
    QProcess lupdate;
    lupdate.start(QStringLiteral(QV_LUPDATE), arguments);
    ASSERT_TRUE(lupdate.waitForFinished(120000)) << lupdate.errorString().toStdString();
    ASSERT_EQ(lupdate.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    QString error;
    const std::vector<TsMessage> found = ReadTs(fresh, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QSet<QString> committed;
    for (const TsMessage& m : Committed()) {
        committed.insert(Key(m));
    }
    QSet<QString> inSources;
    for (const TsMessage& m : found) {
        SCOPED_TRACE(Key(m).toStdString());
        if (m.type == u"vanished" || m.type == u"obsolete") {
            ADD_FAILURE() << "no longer in the sources; run the update_translations target";
            continue;
        }
        EXPECT_TRUE(m.type.isEmpty()) << "not translated; run the update_translations target "
                                         "and translate it";
        inSources.insert(Key(m));
    }
    EXPECT_EQ(QSet<QString>(inSources).subtract(committed), QSet<QString>{})
        << "in the sources, not in the file";
    EXPECT_EQ(QSet<QString>(committed).subtract(inSources), QSet<QString>{})
        << "in the file, no longer in the sources";
}

TEST(TranslationFile, TheProgramCarriesItCompiled) {
    QTranslator english;
    ASSERT_TRUE(english.load(QString::fromLatin1(kEnglishTranslation)));
    for (const TsMessage& m : Committed()) {
        if (m.translations.size() != 1) {
            continue; // numerus forms are chosen by count
        }
        EXPECT_EQ(english.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData()),
                  m.translations.front())
            << Key(m).toStdString();
    }
}

// The core's refusals are marked for lupdate without Qt; the file holds each of them, and no
// refusal the core does not list.
TEST(TranslationFile, HoldsEveryRefusalOfTheCore) {
    QSet<QString> inFile;
    for (const TsMessage& m : Committed()) {
        if (m.context == QLatin1String(message::kContext)) {
            inFile.insert(m.source);
        }
    }
    QSet<QString> inCore;
    for (const std::string_view text : message::kAll) {
        inCore.insert(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    EXPECT_EQ(inCore.size(), static_cast<qsizetype>(message::kAll.size())) << "a text twice";
    EXPECT_EQ(inFile, inCore);

    const LanguageScope english(UiLanguage::English);
    for (const std::string_view text : message::kAll) {
        const QString shown = QCoreApplication::translate(message::kContext, text.data());
        EXPECT_FALSE(HasCjk(shown)) << shown.toStdString();
    }
}

TEST(UiLanguage, ChineseIsTheTextsOwnAndEnglishComesAndGoes) {
    const char* const title = "QV2716E风速传感器工具软件 V2014.12";
    EXPECT_EQ(QCoreApplication::translate("qv::FrmMainUi", title), QString::fromUtf8(title));
    {
        const LanguageScope english(UiLanguage::English);
        EXPECT_FALSE(HasCjk(QCoreApplication::translate("qv::FrmMainUi", title)));
        // Asking twice installs it once: going back to Chinese takes one step.
        EXPECT_EQ(UseUiLanguage(UiLanguage::English).status, UiLanguageResult::Status::Ok);
    }
    EXPECT_EQ(QCoreApplication::translate("qv::FrmMainUi", title), QString::fromUtf8(title));
}

} // namespace
} // namespace qv::test
