import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Morvanta.Bridge

// The Profiles page: header, notices and the profiles grouped by application on the left,
// the selected profile's inspector on the right. It keeps no state: everything it shows
// comes from AppModel.profilesPage and the profile rows, every button calls the model.
RowLayout {
    id: view

    readonly property var page: AppModel.profilesPage
    // A deletion asked from the keyboard: the profile and the order of the cards then; null
    // for none. When the profile is gone the focus goes to the card listed after it, else
    // before it, else to New profile; when the sheet closes with the profile kept, back to
    // Delete.
    property var deletionFocus: null

    // The card of that profile takes the focus.
    signal cardFocusWanted(string profileID)

    function shownProfileIDs() {
        const ids = []
        for (const group of page.groups) {
            for (const id of group.profileIDs) {
                ids.push(id)
            }
        }
        return ids
    }
    function handDeletionFocus() {
        const asked = deletionFocus
        if (asked === null) {
            return
        }
        const shown = shownProfileIDs()
        if (shown.indexOf(asked.profileID) >= 0) {
            // Never deleted: once the sheet is closed, Delete has the focus again. (Deleted, the
            // profile stays listed until the catalog's reload publishes.)
            if (!asked.deleting && AppModel.profileDeletionRequest === null) {
                deletionFocus = null
                inspector.focusDelete()
            }
            return
        }
        deletionFocus = null
        const at = asked.order.indexOf(asked.profileID)
        const after = asked.order.slice(at + 1).filter(id => shown.indexOf(id) >= 0)
        const before = asked.order.slice(0, at).filter(id => shown.indexOf(id) >= 0)
        // The neighbour that takes the focus is selected too, so the inspector shows the card the
        // ring is on.
        const neighbour = after.length > 0 ? after[0] : before.length > 0 ? before[before.length - 1] : null
        if (neighbour !== null) {
            AppModel.selectProfile(neighbour)
            cardFocusWanted(neighbour)
        } else {
            header.focusNewProfile()
        }
    }

    spacing: 0

    // What a deletion asked from the keyboard waits on; handed on after the page has taken the
    // change in.
    readonly property var deletionRequest: AppModel.profileDeletionRequest
    readonly property var deletingProfileID: AppModel.deletingProfileID
    onDeletionRequestChanged: Qt.callLater(view.handDeletionFocus)
    onPageChanged: Qt.callLater(view.handDeletionFocus)
    onDeletingProfileIDChanged: {
        if (deletionFocus !== null && deletingProfileID === deletionFocus.profileID) {
            deletionFocus.deleting = true
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 0

        ProfilesHeader {
            id: header
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 26
            Layout.bottomMargin: 18
        }

        Banner {
            objectName: "profiles.development-storage"
            visible: view.page.showsDevelopmentStorage
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 12
            icon: "hammer.fill"
            title: "Development storage"
            // A path: shown as it is.
            detail: view.page.baseDirectory
            tone: "blue"
        }
        Banner {
            objectName: "profiles.catalog-unconfirmed"
            visible: view.page.showsDurabilityNotice
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 12
            icon: "exclamationmark.triangle.fill"
            title: "Catalog durability unconfirmed"
            detail: "Profiles are visible, but persistence is not confirmed."
            tone: "yellow"
        }
        Rectangle {
            objectName: "profiles.compatibility-notice"
            visible: view.page.showsCompatibilityNotice
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 12
            implicitHeight: notice.implicitHeight + 28
            radius: 9
            color: AppPalette.card
            border.width: 1
            border.color: AppPalette.withOpacity(AppPalette.system.yellow, 0.55)

            RowLayout {
                id: notice
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 14
                spacing: 14

                Symbol {
                    name: "exclamationmark.triangle.fill"
                    size: 17
                    color: AppPalette.system.yellow
                }
                // Takes what the row leaves over; the texts wrap to that width. (A layout
                // here would ask the wrapped texts for their width and never settle.)
                Column {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    spacing: 3

                    Text {
                        width: parent.width
                        text: Loc.format("Codex update needs a compatibility check", [], UiLanguage.code)
                        color: AppPalette.system.primary
                        font.pixelSize: AppPalette.headlineSize
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    Text {
                        width: parent.width
                        text: Loc.format("A temporary isolated Codex window will open and close. Existing profiles are not read.",
                                         [], UiLanguage.code)
                        color: AppPalette.system.secondary
                        font.pixelSize: AppPalette.captionSize
                        wrapMode: Text.Wrap
                    }
                }
                PrimaryButton {
                    objectName: "compatibility.check"
                    // Checking, it stays enabled (a disabled control loses the focus); the model
                    // takes no second check meanwhile.
                    enabled: view.page.canCheckCompatibility || view.page.compatibilityChecking
                    busy: view.page.compatibilityChecking
                    symbol: "checkmark.shield"
                    text: view.page.compatibilityChecking ? Loc.format("Checking…", [], UiLanguage.code)
                                                          : Loc.format("Check new version", [], UiLanguage.code)
                    onClicked: AppModel.checkCurrentCodexCompatibility()
                }
            }
        }

        // The content by catalog state.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "profiles.loading"
                visible: view.page.content === "loading"
                anchors.centerIn: parent
                spacing: 14

                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: Loc.format("Loading profiles…", [], UiLanguage.code)
                    color: AppPalette.system.secondary
                    font.pixelSize: AppPalette.bodySize
                }
            }
            EmptyState {
                objectName: "profiles.error"
                visible: view.page.content === "error"
                anchors.fill: parent
                icon: "exclamationmark.triangle"
                title: "Profiles could not be loaded"
                detail: view.page.failureMessage
                buttonTitle: "Try again"
                onAction: AppModel.startLoad()
            }
            EmptyState {
                objectName: "profiles.empty"
                visible: view.page.content === "empty"
                anchors.fill: parent
                icon: "square.stack.3d.up.badge.a"
                title: "Create an independent space for your app"
                detail: "Each profile gets private application data. Session and network isolation still require runtime verification."
                buttonTitle: "New profile"
                onAction: AppModel.beginProfileCreation()
            }
            ListView {
                id: groups
                objectName: "profiles.list"
                visible: view.page.content === "list"
                anchors.fill: parent
                clip: true
                topMargin: 24
                bottomMargin: 24
                spacing: 14
                model: visible ? view.page.groups : []
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AlwaysOn
                }

                delegate: Rectangle {
                    id: group

                    required property var modelData

                    x: 24
                    width: groups.width - 48
                    implicitHeight: box.implicitHeight
                    radius: 12
                    color: AppPalette.card
                    border.width: 1
                    border.color: AppPalette.border

                    ColumnLayout {
                        id: box
                        width: parent.width
                        spacing: 0

                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 14
                            spacing: 12

                            AppIconView {
                                path: group.modelData.bundlePath
                                size: 38
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2

                                Text {
                                    Layout.fillWidth: true
                                    text: group.modelData.displayName
                                    color: AppPalette.system.primary
                                    font.pixelSize: AppPalette.headlineSize
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: Loc.count(group.modelData.profileIDs.length, "profiles", UiLanguage.code)
                                    color: AppPalette.system.secondary
                                    font.pixelSize: AppPalette.captionSize
                                }
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: AppPalette.border
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.margins: 10
                            spacing: 10

                            // The group's own profile rows: they update in place, so a card
                            // keeps its items while its profile changes.
                            Repeater {
                                model: KeyedListFilter {
                                    source: AppModel.profiles
                                    keys: group.modelData.profileIDs
                                }

                                delegate: ProfileCard {
                                    id: row

                                    // The profile row's roles: key, profile, card, ...
                                    required property var model

                                    Layout.fillWidth: true
                                    profile: row.model.profile
                                    presentation: row.model.card
                                    selected: AppModel.selectedProfileID === row.model.key
                                    onSelect: AppModel.selectProfile(row.model.key)
                                    onLifecycleAction: AppModel.performLifecycleAction(row.model.key)
                                    onTestProxy: AppModel.testProfileProxy(row.model.key)
                                    onEdit: AppModel.beginProfileSettings(row.model.key)

                                    Connections {
                                        target: view
                                        function onCardFocusWanted(profileID) {
                                            if (profileID === row.model.key) {
                                                row.takeFocus()
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        color: AppPalette.border
    }

    ProfileInspector {
        id: inspector
        Layout.fillHeight: true
        Layout.preferredWidth: 360
        onDeletionAsked: (profileID, focused) => {
            view.deletionFocus = focused ? {profileID: profileID, order: view.shownProfileIDs(), deleting: false}
                                         : null
        }
    }
}
