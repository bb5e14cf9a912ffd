#pragma once

#include <QPoint>
#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest/QTest>
#include <memory>
#include <optional>
#include <string>

#include "support/ui/UiWait.h"

namespace tallowmere::test {

// The result of a script run in the page's own world (or ours). A script
// sent to a document the page then leaves may never be answered: the engine
// runs the callback with nothing only when the page itself goes, long after
// this call returned (so the callback owns what it writes). A load that
// ends meanwhile on another address without an answer ends the wait with an
// invalid value; callers that wait for a state ask again. (A navigation the
// page refuses ends too, but leaves the document and its answer in place.)
inline QVariant evaluate(QWebEnginePage* page, const QString& script,
                         quint32 world = QWebEngineScript::MainWorld) {
    auto result = std::make_shared<std::optional<QVariant>>();
    auto leftDocument = std::make_shared<bool>(false);
    QPointer<QWebEnginePage> guarded(page);
    const QUrl shown = page->url();
    const QMetaObject::Connection finished =
        QObject::connect(page, &QWebEnginePage::loadFinished, page, [page, shown, leftDocument] {
            if (page->url() != shown) *leftDocument = true;
        });
    page->runJavaScript(script, world, [result](const QVariant& value) { *result = value; });
    waitUntil([&] { return result->has_value() || *leftDocument || !guarded; }, 15000);
    QObject::disconnect(finished);
    return result->value_or(QVariant());
}

// Clicks the element with the id as a person would, with the mouse.
inline bool clickElement(QWebEngineView* view, const QString& id) {
    const QVariant rect = evaluate(view->page(),
                                   QStringLiteral("(function(){var e=document.getElementById('%1');"
                                                  "if(!e)return null;var r=e.getBoundingClientRect();"
                                                  "return [r.left+r.width/2,r.top+r.height/2];})()")
                                       .arg(id));
    const QVariantList point = rect.toList();
    if (point.size() != 2) return false;
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    const QPoint at(static_cast<int>(point[0].toDouble()), static_cast<int>(point[1].toDouble()));
    QTest::mouseMove(target, at);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

// Clicks the element until the page has taken the click: a view shown a
// moment ago may drop input until its first frame is drawn, and a click that
// never reached the page did nothing there. False when none was taken.
inline bool clickElementOnceTaken(QWebEngineView* view, const QString& id) {
    const QString taken = QStringLiteral("window.tallowmereClicksTaken");
    const int before =
        evaluate(view->page(),
                 QStringLiteral("if (!%1) { %1 = 0; document.addEventListener('click', function () { ++%1; }, true); }"
                                "%1")
                     .arg(taken),
                 QWebEngineScript::ApplicationWorld)
            .toInt();
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!clickElement(view, id)) return false;
        if (waitUntil([&] { return evaluate(view->page(), taken, QWebEngineScript::ApplicationWorld).toInt() > before; },
                      2000))
            return true;
    }
    return false;
}

}  // namespace tallowmere::test
