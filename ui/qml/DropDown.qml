import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// The one drop-down of the interface: the closed field, the open list and its entries, all
// coloured from AppPalette. The Basic style would draw the open list from the palette the
// popup inherits, which is not the window's dark one, so every colour is set here. Pickers
// built on it say only what an entry reads (`entryText`) and what choosing one does.
ComboBox {
    id: dropDown
    Accessible.onPressAction: ControlPresses.press(dropDown)

    // The text shown for the entry at an index; a binding that calls it follows whatever
    // the function reads (the language, the options).
    property var entryText: index => dropDown.textAt(index)

    displayText: entryText(Math.max(0, currentIndex))
    font.pixelSize: AppPalette.bodySize
    leftPadding: 8
    rightPadding: 8 + indicator.width

    contentItem: Text {
        text: dropDown.displayText
        color: dropDown.enabled ? AppPalette.system.primary : AppPalette.system.secondary
        font: dropDown.font
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Symbol {
        x: dropDown.width - width - 6
        y: (dropDown.height - height) / 2
        name: "chevron.down"
        size: AppPalette.bodySize + 3
        color: AppPalette.system.secondary
    }
    background: Rectangle {
        implicitHeight: 26
        implicitWidth: 100
        radius: 5
        color: dropDown.hovered && dropDown.enabled ? AppPalette.withOpacity(AppPalette.system.white, 0.08)
                                                     : AppPalette.field
        border.width: 1
        border.color: dropDown.popup.visible ? AppPalette.accent : AppPalette.border
    }

    FocusRing {}

    delegate: ItemDelegate {
        id: entry
        Accessible.onPressAction: ControlPresses.press(entry)

        required property int index
        readonly property bool current: dropDown.currentIndex === index

        width: ListView.view ? ListView.view.width : dropDown.width
        implicitHeight: 26
        leftPadding: 8
        rightPadding: 8
        text: dropDown.entryText(index)
        font: dropDown.font
        hoverEnabled: true
        // The pointed-at or keyboard-chosen entry.
        highlighted: dropDown.highlightedIndex === index

        contentItem: Row {
            spacing: 6
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                width: AppPalette.bodySize
                name: "checkmark"
                size: AppPalette.bodySize
                color: entry.highlighted ? AppPalette.system.white : AppPalette.accentText
                opacity: entry.current ? 1 : 0
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: entry.availableWidth - AppPalette.bodySize - parent.spacing
                text: entry.text
                color: entry.highlighted ? AppPalette.system.white : AppPalette.system.primary
                font.pixelSize: entry.font.pixelSize
                font.weight: entry.current ? Font.DemiBold : Font.Normal
                elide: Text.ElideRight
            }
        }
        background: Rectangle {
            radius: 4
            color: entry.highlighted ? AppPalette.selection : "transparent"
        }
    }

    popup: Popup {
        y: dropDown.height + 2
        width: dropDown.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding,
                         dropDown.Window.height - topMargin - bottomMargin)
        topMargin: 6
        bottomMargin: 6
        padding: 4

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: dropDown.delegateModel
            currentIndex: dropDown.highlightedIndex
            highlightMoveDuration: 0
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: 6
            color: AppPalette.card
            border.width: 1
            border.color: AppPalette.border
        }
    }
}
