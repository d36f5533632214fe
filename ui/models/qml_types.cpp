/*
 * Ties a UI root to a QML engine through a dynamic property and finds it again from the engine or
 * from an object created in it. provideRoot has to run before QML asks for the root, since the
 * requireRoot overloads end the program when none is found.
 */
#include "qml_types.h"

#include "commerce/qr_image.h"

#include <QPointer>
#include <QQmlEngine>

namespace vexil::models {

namespace {
constexpr char kRootProperty[] = "vexilUiRoot";

app::UiRoot *rootOfEngine(const QQmlEngine *engine)
{
    if (!engine) {
        return nullptr;
    }
    return qobject_cast<app::UiRoot *>(engine->property(kRootProperty).value<QPointer<QObject>>().data());
}
} // namespace

void provideRoot(QQmlEngine &engine, app::UiRoot &root)
{
    // Held as a QPointer, so a root destroyed before the engine reads back as null instead of a
    // dangling pointer.
    engine.setProperty(kRootProperty, QVariant::fromValue(QPointer<QObject>(&root)));
    commerce::addQrImageProvider(engine);
}

app::UiRoot *rootOf(const QObject *object)
{
    return object ? rootOfEngine(qmlEngine(object)) : nullptr;
}

app::UiRoot &requireRoot(const QObject *object)
{
    app::UiRoot *root = rootOf(object);
    if (!root) {
        qFatal("%s was created by a QML engine that has no UI root", object->metaObject()->className());
    }
    return *root;
}

app::UiRoot &requireRoot(QQmlEngine *engine)
{
    app::UiRoot *root = rootOfEngine(engine);
    if (!root) {
        qFatal("a QML singleton was asked for by an engine that has no UI root");
    }
    return *root;
}

app::UiRoot *AppType::create(QQmlEngine *engine, QJSEngine *)
{
    app::UiRoot &root = requireRoot(engine);
    // The root outlives the engine and belongs to whoever made it.
    QJSEngine::setObjectOwnership(&root, QJSEngine::CppOwnership);
    return &root;
}

} // namespace vexil::models
