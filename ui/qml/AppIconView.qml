import QtQuick
import Morvanta.Bridge

// An application bundle's icon at a fixed size, or the fallback tile when the bundle is
// missing or declares no icon picture.
Item {
    id: view

    property string path
    property real size: 40

    // Asked on every evaluation of the binding, so an installed or removed bundle shows
    // the next time the view is built or its path changes.
    readonly property string iconSource: path === "" ? "" : Workspace.iconSource(path)
    readonly property bool showsTile: iconSource === ""

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.fill: parent
        visible: !view.showsTile
        source: view.iconSource
        fillMode: Image.PreserveAspectFit
        sourceSize.width: view.size
        sourceSize.height: view.size
    }
    GradientRoundedRectangle {
        anchors.fill: parent
        visible: view.showsTile
        radius: view.size * 0.22
        startColor: AppPalette.system.mint
        endColor: AppPalette.system.teal
    }
    Symbol {
        anchors.centerIn: parent
        visible: view.showsTile
        name: "terminal.fill"
        size: view.size * 0.38
        color: AppPalette.system.primary
    }
}
