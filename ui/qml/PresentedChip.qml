import QtQuick
import QtQuick.Controls.Basic
import Morvanta.Bridge

// A StatusChip drawn from a chip of the presentation ({text, icon, tone, help}): its text
// and help are keys with arguments, formatted in the interface language.
StatusChip {
    id: presented

    property var chip

    text: chip ? Loc.format(chip.text.key, chip.text.arguments, UiLanguage.code) : ""
    icon: chip ? chip.icon : ""
    tone: chip ? chip.tone : "neutral"
    localize: false

    HoverHandler {
        id: hover
    }
    ToolTip.visible: hover.hovered && presented.chip !== null && presented.chip.help.key !== ""
    ToolTip.delay: 600
    ToolTip.text: chip ? Loc.format(chip.help.key, chip.help.arguments, UiLanguage.code) : ""
}
