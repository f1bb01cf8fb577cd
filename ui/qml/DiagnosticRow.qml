import QtQuick
import Morvanta.Bridge

// One storage diagnostic: status symbol, title and detail, status word. The path is not
// shown. The texts are placed by bindings, not by a layout's pass, so the row's height is
// always that of its texts as wrapped at its width, however its page was built.
Item {
    id: diagnostic

    // {title, detail, icon, tone, word, identifier} of the presentation.
    property var row

    objectName: row.identifier
    implicitWidth: symbol.width + word.width + 2 * 9 + Math.max(title.implicitWidth, detail.implicitWidth)
    implicitHeight: Math.max(symbol.height, word.height, detail.visible ? detail.y + detail.height : title.height)

    Symbol {
        id: symbol
        name: diagnostic.row.icon
        size: 13
        color: AppPalette.tone(diagnostic.row.tone)
    }
    Text {
        id: title
        x: symbol.width + 9
        width: Math.max(0, word.x - 9 - x)
        text: Loc.render(diagnostic.row.title, UiLanguage.code)
        color: AppPalette.system.primary
        font.pixelSize: 13
        font.weight: Font.Medium
        wrapMode: Text.Wrap
    }
    Text {
        id: detail
        x: title.x
        y: title.height + 2
        width: title.width
        visible: diagnostic.row.detail !== ""
        text: Loc.render(diagnostic.row.detail, UiLanguage.code)
        color: AppPalette.system.secondary
        font.pixelSize: AppPalette.captionSize
        wrapMode: Text.Wrap
    }
    Text {
        id: word
        x: diagnostic.width - width
        text: Loc.render(diagnostic.row.word, UiLanguage.code)
        color: AppPalette.tone(diagnostic.row.tone)
        font.pixelSize: AppPalette.captionSize
        font.weight: Font.Bold
    }
}
