import QtQuick
import QtQuick.Layouts
import Morvanta.Bridge

// Step 4 of the new-profile wizard: the draft summed up in three groups before creation.
ColumnLayout {
    id: review

    property var sections: []

    objectName: "wizard.step.review"
    spacing: 16

    StepTitle {
        Layout.fillWidth: true
        title: AppModel.wizardStepTitles[3].title
        detail: AppModel.wizardStepTitles[3].detail
    }
    Repeater {
        model: review.sections

        ReviewSection {
            required property var modelData

            Layout.fillWidth: true
            title: modelData.title
            rows: modelData.rows
        }
    }
    Item { Layout.fillHeight: true }
}
