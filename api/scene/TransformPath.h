#pragma once

#include "foundation/Matrix3f.h"
#include "foundation/Matrix4f.h"
#include "foundation/Vec4f.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A key-frame list that init refuses. Carries one message.
class TransformPathExcep
{
public:
    explicit TransformPathExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// The key-framed object-to-world transform p -> R * S * p + T of an object or camera, built
// once by init and then read by any number of threads. A path whose frames all describe one
// transform is static and answers from two cached matrices; otherwise it blends the two key
// frames that enclose the queried time.
class TransformPath
{
public:
    struct alignas(16) KeyFrame
    {
        KeyFrame() : stretch(Matrix3f::identity()), time(0) {}
        // Translation w is forced to 0; the stretch starts as the identity.
        KeyFrame(const Vec4f& translation, const Vec4f& rotation, double time);
        KeyFrame(double time, const Vec4f& translation, const Vec4f& rotation);

        Vec4f translation; // w = 0
        Vec4f rotation;    // quaternion (x, y, z, w), w the scalar part
        Matrix3f stretch;  // row by row
        double time;
    };

    // Frames handed to init: up to four in place, more in 16-byte aligned heap storage, so
    // the common case of few frames allocates nothing.
    class KeyFrameArray
    {
    public:
        static const size_t IN_PLACE = 4;

        KeyFrameArray() : frames(in_place), num(0), cap(IN_PLACE) {}
        ~KeyFrameArray();
        KeyFrameArray(const KeyFrameArray&) = delete;
        KeyFrameArray& operator=(const KeyFrameArray&) = delete;

        // Grows to exactly n when the capacity is below n, carrying the held frames over.
        void resize(size_t n);
        size_t size() const { return num; }
        size_t capacity() const { return cap; }
        bool isInPlace() const { return frames == in_place; }
        KeyFrame* data() { return frames; }
        const KeyFrame* data() const { return frames; }
        KeyFrame& operator[](size_t i) { return frames[i]; }
        const KeyFrame& operator[](size_t i) const { return frames[i]; }

    private:
        KeyFrame in_place[IN_PLACE];
        KeyFrame* frames;
        size_t num;
        size_t cap;
    };

    // An identity path; init is meant to be called before use.
    TransformPath();
    ~TransformPath();
    TransformPath(const TransformPath&) = delete;
    TransformPath& operator=(const TransformPath&) = delete;

    // Back to the identity path without stored frames (the storage is kept).
    void clear();

    // Builds the path from the base matrix B and the frames: at frame k the transform is
    // R_k * S_k * B * p + T_k. On failure the path is cleared to the identity and
    // TransformPathExcep is thrown.
    void init(const Matrix3f& base, const KeyFrame* key_frames, size_t num_key_frames);
    void init(const Matrix3f& base, const KeyFrameArray& key_frames)
    {
        init(base, key_frames.data(), key_frames.size());
    }

    // w = 1 transforms a point, w = 0 a direction; w is kept.
    Vec4f vecToWorld(const Vec4f& v, double time) const;
    Vec4f vecToObject(const Vec4f& v, double time) const;
    // The direction is not renormalised, so hit distances keep their world-space meaning.
    void rayToObject(const Vec4f& origin, const Vec4f& dir, double time, Vec4f& origin_out,
                     Vec4f& dir_out) const;
    // Not normalised; area_scale_out gets the factor that, with the returned length, converts
    // an object-space area density into a world-space one.
    Vec4f normalToWorld(const Vec4f& n, double time, float& area_scale_out) const;
    Vec4f normalToObject(const Vec4f& n, double time) const;
    Matrix4f getObjectToWorldMatrix(double time) const;
    Matrix4f getWorldToObjectMatrix(double time) const;

    // The world box enclosing the object box (corners with w = 1) over the whole key-frame
    // span, following the rotation between frames.
    void getWorldAABB(const Vec4f& object_min, const Vec4f& object_max, Vec4f& world_min,
                      Vec4f& world_max) const;

    float getMaxScale(double time) const;
    bool isIdentity() const;
    bool isStaticPath() const { return is_static; }
    // 0 for a static path.
    uint32_t getNumKeyFrames() const { return static_cast<uint32_t>(num_key_frames); }
    const KeyFrame& getKeyFrame(uint32_t i) const { return key_frames[i]; }

    // The blend at a time: unit rotation, translation and stretch. Moving paths only.
    void interpolate(double time, Vec4f& rotation_out, Vec4f& translation_out,
                     Matrix3f& stretch_out) const;
    // The inverse of the blend: conjugate rotation, negated translation, inverse stretch and
    // the stretch's determinant. A singular stretch gives the zero matrix as its inverse.
    void interpolateInverse(double time, Vec4f& inv_rotation_out, Vec4f& neg_translation_out,
                            Matrix3f& inv_stretch_out, float& det_out) const;

    // The rotation matrix of q with scale 2 / |q|^2 (identity for a zero quaternion).
    static Matrix3f rotationMatrix(const Vec4f& q);
    // The quaternion (x, y, z, w) of a rotation matrix.
    static Vec4f quaternionOf(const Matrix3f& r);

private:
    void reserveFrames(size_t n);
    void findFrames(double time, size_t& i0, size_t& i1, float& f) const;

    Matrix4f world_to_object;
    Matrix4f object_to_world;
    KeyFrame* key_frames;
    uint32_t num_key_frames;
    uint32_t key_frame_capacity;
    bool is_static;
    float max_scale;
    float area_scale;
};
