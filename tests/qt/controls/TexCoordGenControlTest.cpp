// The texture-coordinate, matrix and rotation controls: binding shows the model without writing
// or announcing, each user edit writes the model and is announced once.

#include "qt/controls/Matrix2dControl.h"
#include "qt/controls/RotationControl.h"
#include "qt/controls/TexCoordGenControl.h"
#include "tests/qt/support/TypeInto.h"

#include <QComboBox>
#include <QFormLayout>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Copies the raw array into a vector so that EXPECT_EQ compares entry by entry and prints the
// values on failure. The order is the storage order, the same one in which the tests list
// Matrix2d::e.
std::vector<double> matrixOf(const Vestra::UVTexCoordGenerator& uv)
{
    return {uv.matrix[0], uv.matrix[1], uv.matrix[2], uv.matrix[3]};
}

std::vector<double> translationOf(const Vestra::UVTexCoordGenerator& uv)
{
    return {uv.translation[0], uv.translation[1]};
}

// A generator away from every default: its UV mapping, and each spherical mapping's rotation.
UITexCoordGeneratorRef fullGenerator(int type)
{
    // The numbers are exact in binary, so the tests can compare them with EXPECT_EQ, and they
    // differ from each other within each array, so two swapped entries would show up.
    UITexCoordGeneratorRef g(new UITexCoordGenerator);
    g->type = type;
    const double m[4] = {1.5, -0.25, 0.75, 2.0};
    const double t[2] = {0.125, -3.5};
    g->uv_generator = new Vestra::UVTexCoordGenerator(m, t);
    g->spherical_rotation->axis_rotation = new Vestra::AxisRotation(1, 0, 0, 0.5);
    // Type 0 is the "Matrix" entry of the rotation box. An axis rotation is stored all the same,
    // so a test can see both that "Matrix" is selected and that the unused angle of -1.25 is still
    // loaded.
    g->spherical_env_rotation->type = 0;
    g->spherical_env_rotation->axis_rotation = new Vestra::AxisRotation(0, 1, 0, -1.25);
    return g;
}

// Which of the three settings panels are shown (not hidden): UV, spherical, environment.
std::vector<bool> panelsShown(const TexCoordGenControl& c)
{
    // isHidden() reads a widget's own hidden flag. isVisible() would be false for all three panels
    // here, because the tests never show the control that contains them.
    return {!c.UvSettings->isHidden(), !c.SphericalSettings->isHidden(),
            !c.SphericalEnvSettings->isHidden()};
}

} // namespace

TEST(TexCoordGenControlTest, ANewControlShowsTheUVPanelAndOffersTheThreeMappings)
{
    TexCoordGenControl control;
    ASSERT_EQ(control.texCoordGenTypeComboBox->count(), 3);
    const char* texts[] = {"UV", "Spherical", "Spherical Environment"};
    // In this box the index and the stored type are equal, so the tests can pass a type straight
    // to setCurrentIndex(). The rotation box is different: there, index 0 carries type 1.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(control.texCoordGenTypeComboBox->itemText(i), texts[i]);
        EXPECT_EQ(control.texCoordGenTypeComboBox->itemData(i).toInt(), i);
    }
    EXPECT_EQ(panelsShown(control), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(control.uv_translation->lblX->text(), "U");
    // A QDoubleSpinBox runs from 0 to 99.99 in steps of 1 unless told otherwise, so without these
    // settings negative offsets and matrix entries would be clamped to 0.
    EXPECT_EQ(control.uv_translation->spinX->maximum(), 1000000);
    EXPECT_EQ(control.uv_matrix->spin11->minimum(), -1000000);
    EXPECT_EQ(control.uv_matrix->spin11->singleStep(), 0.1);
    // Without a generator the mapping choice writes nothing but is still announced.
    QSignalSpy spy(&control, &TexCoordGenControl::texCoordGenChanged);
    control.texCoordGenTypeComboBox->setCurrentIndex(1);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(panelsShown(control), (std::vector<bool>{false, true, false}));
}

TEST(TexCoordGenControlTest, BindingShowsTheMappingsPanelAndValuesAndWritesNothing)
{
    struct Case
    {
        int type;
        const char* item;
        std::vector<bool> shown;
    };
    // A new control starts on UV, so beginning with type 2 makes each binding move the box: 0 to
    // 2, 2 to 1, 1 to 0. With UV first, that round would move nothing and could not catch a
    // binding that announces itself.
    const Case cases[] = {
        {2, "Spherical Environment", {false, false, true}},
        {1, "Spherical", {false, true, false}},
        {0, "UV", {true, false, false}},
    };
    TexCoordGenControl control;
    QSignalSpy spy(&control, &TexCoordGenControl::texCoordGenChanged);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        const UITexCoordGeneratorRef g = fullGenerator(c.type);
        control.setTexCoordGen(g);
        EXPECT_EQ(control.texCoordGenTypeComboBox->currentText(), c.item);
        EXPECT_EQ(panelsShown(control), c.shown);
        // The spy lives across the rounds and is not cleared, so a zero here covers this binding
        // and the ones before it.
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(g->type, c.type);
        const Matrix2d m = control.uv_matrix->value();
        EXPECT_EQ((std::vector<double>{m.e[0], m.e[1], m.e[2], m.e[3]}),
                  (std::vector<double>{1.5, -0.25, 0.75, 2.0}));
        EXPECT_EQ(control.uv_translation->spinY->value(), -3.5);
        // Each spherical mapping shows its own rotation.
        EXPECT_EQ(control.SphericalSettings->axis_angle->value(), 0.5);
        EXPECT_EQ(control.SphericalSettings->rotationTypeComboBox->currentText(), "Axis");
        // The angle box is filled although this rotation's type is "Matrix", so switching it to
        // "Axis" later has the stored angle to show.
        EXPECT_EQ(control.SphericalEnvSettings->axis_angle->value(), -1.25);
        EXPECT_EQ(control.SphericalEnvSettings->rotationTypeComboBox->currentText(), "Matrix");
        EXPECT_EQ(control.SphericalEnvSettings->getRotation(), g->spherical_env_rotation);
    }
    // Null keeps what is bound.
    const UITexCoordGeneratorRef bound = control.getTexCoordGen();
    control.setTexCoordGen(UITexCoordGeneratorRef());
    EXPECT_EQ(control.getTexCoordGen(), bound);
    EXPECT_EQ(spy.count(), 0);
}

TEST(TexCoordGenControlTest, SwitchingMappingsWritesOnlyTheTypeAndKeepsEachOnesSettings)
{
    TexCoordGenControl control;
    const UITexCoordGeneratorRef g = fullGenerator(0);
    control.setTexCoordGen(g);
    QSignalSpy spy(&control, &TexCoordGenControl::texCoordGenChanged);
    // The generator is bound with type 0, so going to 1 and back to 0 are two real index changes,
    // hence the two signals expected below. Setting the current index again would emit nothing.
    control.texCoordGenTypeComboBox->setCurrentIndex(1);
    EXPECT_EQ(g->type, 1);
    control.texCoordGenTypeComboBox->setCurrentIndex(0);
    EXPECT_EQ(g->type, 0);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(matrixOf(*g->uv_generator), (std::vector<double>{1.5, -0.25, 0.75, 2.0}));
    EXPECT_EQ(translationOf(*g->uv_generator), (std::vector<double>{0.125, -3.5}));
    EXPECT_EQ(g->spherical_rotation->axis_rotation->angle, 0.5);
    EXPECT_EQ(panelsShown(control), (std::vector<bool>{true, false, false}));
}

TEST(TexCoordGenControlTest, AMatrixEntryIsStoredAndTheWholeMatrixReported)
{
    TexCoordGenControl control;
    const UITexCoordGeneratorRef g = fullGenerator(0);
    control.setTexCoordGen(g);
    // Two spies follow one edit through both stages: the matrix control reports its whole value,
    // then the outer control announces the generator as changed.
    QSignalSpy matrix_spy(control.uv_matrix, &Matrix2dControl::valueChanged);
    QSignalSpy spy(&control, &TexCoordGenControl::texCoordGenChanged);
    // spin10 is the entry at index 2, so 0.75 becomes 2.5 and the other three must come through
    // untouched, both in the signal's argument and in the model.
    guitest::typeInto(control.uv_matrix->spin10, "2.5");
    ASSERT_EQ(matrix_spy.count(), 1);
    // The first at(0) picks the emission, the second its first argument. The argument is held as a
    // QVariant, so value<Matrix2d>() depends on Qt's meta-type system knowing that type.
    const Matrix2d m = matrix_spy.at(0).at(0).value<Matrix2d>();
    EXPECT_EQ((std::vector<double>{m.e[0], m.e[1], m.e[2], m.e[3]}),
              (std::vector<double>{1.5, -0.25, 2.5, 2.0}));
    EXPECT_EQ(matrixOf(*g->uv_generator), (std::vector<double>{1.5, -0.25, 2.5, 2.0}));
    EXPECT_EQ(spy.count(), 1);

    guitest::typeInto(control.uv_translation->spinX, "-7.25");
    EXPECT_EQ(translationOf(*g->uv_generator), (std::vector<double>{-7.25, -3.5}));
    EXPECT_EQ(spy.count(), 2);

    // A generator without its UV mapping takes no UV edit and hears of none.
    const UITexCoordGeneratorRef bare(new UITexCoordGenerator);
    bare->uv_generator = Vestra::Reference<Vestra::UVTexCoordGenerator>();
    control.setTexCoordGen(bare);
    // Drops the two signals counted so far, so the zero below speaks for the two edits that
    // follow.
    spy.clear();
    guitest::typeInto(control.uv_translation->spinY, "4");
    guitest::typeInto(control.uv_matrix->spin00, "3");
    EXPECT_EQ(spy.count(), 0);
}

TEST(TexCoordGenControlTest, ARotationChangeIsReportedOnceHoweverOftenTheControlIsBound)
{
    TexCoordGenControl control;
    const UITexCoordGeneratorRef g = fullGenerator(1);
    // Binding the same generator again must not stack up connections. If each binding added one,
    // the single angle edit below would be announced three times instead of once.
    for (int i = 0; i < 3; ++i)
        control.setTexCoordGen(g);
    QSignalSpy spy(&control, &TexCoordGenControl::texCoordGenChanged);
    guitest::typeInto(control.SphericalSettings->axis_angle, "0.75");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(g->spherical_rotation->axis_rotation->angle, 0.75);
    // This rotation is bound as "Matrix", which is index 1, so index 0 and then index 1 are two
    // changes and take the count from 1 to 3. The spherical mapping is the chosen one, so these
    // edits come from a hidden panel and are still announced.
    control.SphericalEnvSettings->rotationTypeComboBox->setCurrentIndex(0);
    control.SphericalEnvSettings->rotationTypeComboBox->setCurrentIndex(1);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(g->spherical_env_rotation->type, 0); // "Axis", then "Matrix" again
    control.texCoordGenTypeComboBox->setCurrentIndex(2);
    EXPECT_EQ(spy.count(), 4);
}

TEST(RotationControlTest, MatrixShowsAnEmptyPanelAndKeepsTheAxisAndAngle)
{
    RotationControl control;
    EXPECT_EQ(control.rotationTypeComboBox->itemText(0), "Axis");
    // The item data is the model's type and runs opposite to the index: index 0 carries 1 and
    // index 1 carries 0. Code that stored the index instead of the data would swap the two
    // rotations.
    EXPECT_EQ(control.rotationTypeComboBox->itemData(0).toInt(), 1);
    EXPECT_EQ(control.rotationTypeComboBox->itemText(1), "Matrix");
    EXPECT_EQ(control.rotationTypeComboBox->itemData(1).toInt(), 0);
    EXPECT_FALSE(control.AxisOptions->isHidden());
    EXPECT_TRUE(control.MatrixOptions->isHidden());

    const UIRotationRef r(new UIRotation);
    r->axis_rotation = new Vestra::AxisRotation(0.5, -2, 3, 1.25);
    control.setRotation(r);
    QSignalSpy spy(&control, &RotationControl::rotationChanged);
    // The axis and angle are not touched between here and the switch back, so the values checked
    // at the end must have survived the time spent on "Matrix".
    control.rotationTypeComboBox->setCurrentIndex(1);
    EXPECT_EQ(r->type, 0);
    EXPECT_TRUE(control.AxisOptions->isHidden());
    EXPECT_FALSE(control.MatrixOptions->isHidden());
    EXPECT_EQ(control.formLayout_2->rowCount(), 0);
    control.rotationTypeComboBox->setCurrentIndex(0);
    EXPECT_EQ(r->type, 1);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(control.AxisOptions->isHidden());
    const Vec3d shown = control.axis_axis->value();
    EXPECT_EQ((std::vector<double>{shown.x, shown.y, shown.z}), (std::vector<double>{0.5, -2, 3}));
    EXPECT_EQ(control.axis_angle->value(), 1.25);
    EXPECT_EQ((std::vector<double>{r->axis_rotation->axis[0], r->axis_rotation->axis[1],
                                   r->axis_rotation->axis[2], r->axis_rotation->angle}),
              (std::vector<double>{0.5, -2, 3, 1.25}));
}

TEST(RotationControlTest, TheAngleIsStoredInRadiansAsTypedToFourDecimals)
{
    RotationControl control;
    const UIRotationRef r(new UIRotation);
    control.setRotation(r);
    QSignalSpy spy(&control, &RotationControl::rotationChanged);
    EXPECT_EQ(control.axis_angle->decimals(), 4);
    guitest::typeInto(control.axis_angle, "1.5708");
    // Exact equality holds because the typed text and the literal parse to the same double. The
    // four decimals matter: with two, the box would round the entry to 1.57.
    EXPECT_EQ(r->axis_rotation->angle, 1.5708);
    EXPECT_EQ(spy.count(), 1);
    // The axis boxes track the keyboard; a change of one is as the user's.
    control.axis_axis->spinY->setValue(2);
    EXPECT_EQ(r->axis_rotation->axis[1], 2);
    EXPECT_EQ(spy.count(), 2);

    // Binding shows a stored angle beyond the box's decimals and range without writing it back.
    const UIRotationRef fine(new UIRotation);
    // The box tops out at 1000000, so it shows that limit in place of the stored value. A binding
    // that let the clamped number out as an edit would overwrite the model and raise the spy's
    // count above 2.
    fine->axis_rotation = new Vestra::AxisRotation(0, 0, 1, 2e7 + 0.123456);
    control.setRotation(fine);
    EXPECT_EQ(control.axis_angle->value(), 1000000);
    EXPECT_EQ(fine->axis_rotation->angle, 2e7 + 0.123456);
    EXPECT_EQ(spy.count(), 2);
}
