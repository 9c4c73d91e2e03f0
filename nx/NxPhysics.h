// Cratefall's rigid-body SDK: the PhysX-2.8-shaped surface that the demo calls.
//
// This header is the whole public API. It includes neither Bullet nor Irrlicht; the
// simulation behind it lives in nx/src/. Interfaces are abstract classes owned by the SDK,
// descriptors are plain values whose constructors set the SDK defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------------------
// Limits: what the SDK refuses or bounds, because its solver cannot keep it finite
// ---------------------------------------------------------------------------------------
// - Scenes: gravity up to 1e5 units/s^2 and gravity x maxTimestep^2 up to 1e5 / 60^2 (what a
//   crate of 40 resting on the plane was measured to hold, with a margin of 1.5); maxTimestep
//   from 1e-5 to 0.1 s. One simulate runs at most maxIter sub-steps and at most 131072 body
//   sub-steps (sub-steps x moving bodies; at least one sub-step); the rest is dropped.
// - Bodies: mass from 1e-20 to 1e19 (from its density or given), each principal moment from
//   0.01 x mass x the body's reach from that axis squared up to 1e29, shapes within 1e5
//   units of the centre of mass, speeds clamped to 1e6 units/s and 1e5 rad/s.
// - Poses: finite, rotations (not mirrors), translations within 1e8 units. Planes: a
//   finite, non-zero normal of any length (normalised in double), within 1e8 of the origin.
// - Parameters: finite, from 0 to 1e6.
// - Threads: a scene, its actors and its material may be called from several threads at
//   once. Each call takes the scene's own lock, so the calls come one after the other, in
//   the order they took it; the lock is internal (NX_SF_DISABLE_SCENE_MUTEX asks for no
//   lock of the caller's). A call that must wait for a step on the simulation thread (a
//   blocking fetchResults or checkResults, a raycast, a change to an actor or the
//   material, createActor, releaseActor, getDebugRenderable) lets the lock go while it
//   waits, so the others' calls go on meanwhile, and every waiter is woken when the step
//   ends, whoever ran it: no call order deadlocks. What a call returns by address
//   (getActors' array, getDebugRenderable's lines) stays as it is only until another thread
//   creates or releases an actor or asks for it again. The SDK's own calls (scenes, meshes,
//   parameters) and releasing a scene or an actor another thread still uses are to be
//   serialised by the caller.

// ---------------------------------------------------------------------------------------
// Scalars and constants
// ---------------------------------------------------------------------------------------

typedef std::uint8_t NxU8;
typedef std::uint16_t NxU16;
typedef std::uint32_t NxU32;
typedef std::int32_t NxI32;
typedef float NxF32;
typedef double NxF64;
typedef float NxReal;

/// The largest finite NxReal: an unbounded distance for the scene's queries.
constexpr NxReal NX_MAX_F32 = 3.402823466e+38f;

/// The one SDK version this library speaks (2.8.0).
constexpr NxU32 NX_PHYSICS_SDK_VERSION = 0x02080000u;

/// How simulate turns elapsed time into sub-steps.
enum NxTimeStepMethod : NxU32 {
    NX_TIMESTEP_FIXED = 0,    ///< whole sub-steps of maxTimestep, remainder carried
    NX_TIMESTEP_VARIABLE = 1, ///< one sub-step of up to maxTimestep per simulate
    NX_TIMESTEP_INHERIT = 2,  ///< treated as NX_TIMESTEP_FIXED (there are no compartments)
};

/// NxSceneDesc::flags bits.
enum NxSceneFlags : NxU32 {
    NX_SF_SIMULATE_SEPARATE_THREAD = 1u << 2, ///< simulate on the scene's own worker thread
    NX_SF_DISABLE_SCENE_MUTEX = 1u << 6,      ///< accepted; the scene takes no user-visible lock
};

/// What fetchResults and checkResults wait for; this SDK has rigid bodies only, so both mean
/// the same.
enum NxSimulationStatus : NxU32 {
    NX_RIGID_BODY_FINISHED = 1u << 0, ///< rigid-body results of the pending step are in place
    NX_ALL_FINISHED = 0xffffffffu,    ///< every result of the pending step is in place
};

/// NxTriangleMeshDesc::flags bits.
enum NxMeshFlags : NxU32 {
    NX_MF_FLIPNORMALS = 1u << 0,    ///< triangles are wound the other way (swaps two corners)
    NX_MF_16_BIT_INDICES = 1u << 1, ///< triangles are NxU16 triples instead of NxU32
};

/// A height field's vertical axis; this SDK cooks plain meshes only (NX_NOT_HEIGHTFIELD).
enum NxHeightFieldAxis : NxU32 {
    NX_X = 0,                  ///< refused by cooking
    NX_Y = 1,                  ///< refused by cooking
    NX_Z = 2,                  ///< refused by cooking
    NX_NOT_HEIGHTFIELD = 0xff, ///< a plain triangle mesh
};

/// The shape kinds this SDK simulates.
enum NxShapeType : NxU32 {
    NX_SHAPE_PLANE = 0, ///< infinite plane, static actors only
    NX_SHAPE_BOX = 2,   ///< box given by half extents
    NX_SHAPE_MESH = 5,  ///< cooked triangle mesh
};

/// Which shapes a scene query looks at, by the kind of actor they belong to.
enum NxShapesType : NxU32 {
    NX_STATIC_SHAPES = 1u << 0,                          ///< shapes of static actors
    NX_DYNAMIC_SHAPES = 1u << 1,                         ///< shapes of dynamic actors
    NX_ALL_SHAPES = NX_STATIC_SHAPES | NX_DYNAMIC_SHAPES, ///< every shape
};

/// NxPhysicsSDK::setParameter's parameters: what the scenes' debug renderables draw.
enum NxParameter : NxU32 {
    NX_VISUALIZATION_SCALE = 0,        ///< overall scale of what is drawn; 0 draws nothing
    NX_VISUALIZE_COLLISION_SHAPES = 1, ///< non-zero: every shape's outline as lines
    NX_VISUALIZE_CONTACT_POINT = 2,    ///< non-zero: every contact point as a point
    NX_VISUALIZE_CONTACT_NORMAL = 3,   ///< length of each contact's normal line, times the scale
    NX_PARAMS_NUM_VALUES = 4,          ///< how many parameters there are
};

/// Colours of a debug renderable: 0xRRGGBB.
enum NxDebugColor : NxU32 {
    NX_DEBUG_STATIC_SHAPE = 0x40c040u,   ///< shapes of static actors
    NX_DEBUG_AWAKE_SHAPE = 0xffffffu,    ///< shapes of awake dynamic actors
    NX_DEBUG_SLEEPING_SHAPE = 0x4060ffu, ///< shapes of sleeping dynamic actors
    NX_DEBUG_CONTACT_POINT = 0xff2020u,  ///< contact points
    NX_DEBUG_CONTACT_NORMAL = 0xffff00u, ///< contact normals
    NX_DEBUG_PLANE_SHAPE = 0xd050d0u,    ///< plane shapes' grids, apart from the static meshes
};

/// Why NxCreatePhysicsSDK returned null.
enum NxSDKCreateError : NxU32 {
    NXCE_NO_ERROR = 0,           ///< the SDK was created
    NXCE_PHYSX_NOT_FOUND = 1,    ///< never reported: the SDK is linked in
    NXCE_WRONG_VERSION = 2,      ///< a version other than NX_PHYSICS_SDK_VERSION
    NXCE_DESCRIPTOR_INVALID = 3, ///< the NxPhysicsSDKDesc failed isValid()
};

// ---------------------------------------------------------------------------------------
// Math
// ---------------------------------------------------------------------------------------

/// Three floats: a position in scene units, a velocity in units/s, an angular velocity in
/// rad/s or an acceleration in units/s^2 (y up, the engine's axes).
struct NxVec3 {
    NxReal x = 0, y = 0, z = 0; ///< the components

    /// The zero vector.
    NxVec3() = default;
    /// The vector (x_, y_, z_).
    NxVec3(NxReal x_, NxReal y_, NxReal z_) : x(x_), y(y_), z(z_) {}

    /// Sets all three components.
    void set(NxReal x_, NxReal y_, NxReal z_) { x = x_; y = y_; z = z_; }
    /// Component-wise sum.
    NxVec3 operator+(const NxVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    /// Component-wise difference.
    NxVec3 operator-(const NxVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    /// Scaled by `s`.
    NxVec3 operator*(NxReal s) const { return {x * s, y * s, z * s}; }
    /// Exact equality of all three components.
    bool operator==(const NxVec3& o) const { return x == o.x && y == o.y && z == o.z; }
    /// The dot product.
    NxReal dot(const NxVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    /// False when a component is NaN or infinite.
    bool isFinite() const;
};

/// A 3x3 rotation matrix, element (row, column); the identity by default.
struct NxMat33 {
    NxReal m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; ///< rows of columns

    /// Makes the matrix the identity.
    void id() { *this = NxMat33(); }
    /// Element (row, column), rows and columns 0 to 2.
    NxReal& operator()(int row, int column) { return m[row][column]; }
    /// Element (row, column), rows and columns 0 to 2.
    NxReal operator()(int row, int column) const { return m[row][column]; }
    /// The rotated vector M v.
    NxVec3 operator*(const NxVec3& v) const;
    /// The vector turned back: M^T v (the inverse for a rotation).
    NxVec3 multiplyByTranspose(const NxVec3& v) const;
    /// The product M o: o's rotation, then this one.
    NxMat33 operator*(const NxMat33& o) const;
    /// Rotation of `radians` about the unit axis `axis` (right-handed).
    static NxMat33 fromAxisAngle(const NxVec3& axis, NxReal radians);
    /// False when an element is NaN or infinite.
    bool isFinite() const;
};

/// A rigid pose: rotation M, then translation t (scene units); the identity by default.
struct NxMat34 {
    NxMat33 M; ///< the rotation
    NxVec3 t;  ///< the translation, in scene units

    /// Makes the pose the identity.
    void id() { M.id(); t = NxVec3(); }
    /// The point `v` carried by the pose: M v + t.
    NxVec3 operator*(const NxVec3& v) const { return M * v + t; }
    /// The pose o, then this one: (M o.M, M o.t + t).
    NxMat34 operator*(const NxMat34& o) const { return {M * o.M, *this * o.t}; }
    /// The point `v` carried back into the pose's frame: M^T (v - t), for a rigid pose.
    NxVec3 multiplyByInverseRT(const NxVec3& v) const { return M.multiplyByTranspose(v - t); }
    /// Writes the pose as a column-major 4x4 matrix: out[4*c + r] = M(r, c), out[12..14] = t.
    void getColumnMajor44(NxF32* out) const;
    /// False when an element of M or t is NaN or infinite.
    bool isFinite() const;
};

/// A plane n.x = d.
struct NxPlane {
    NxVec3 normal{0, 1, 0}; ///< unit normal, pointing out of the solid side
    NxReal d = 0;           ///< distance from the origin along the normal, in scene units
};

/// A half-line from `orig` along `dir`.
struct NxRay {
    NxVec3 orig; ///< the start point, in scene units
    NxVec3 dir;  ///< the direction; queries normalise it

    /// A ray from the origin with a zero direction (which hits nothing).
    NxRay() = default;
    /// The ray from `origin` along `direction`.
    NxRay(const NxVec3& origin, const NxVec3& direction) : orig(origin), dir(direction) {}
};

/// A growable list, shaped like the SDK's own (pushBack, size, operator[]).
template <class T>
class NxArray {
public:
    /// Appends a copy of `value`.
    void pushBack(const T& value) { items_.push_back(value); }
    /// The number of elements.
    NxU32 size() const { return static_cast<NxU32>(items_.size()); }
    /// Whether there are no elements.
    bool empty() const { return items_.empty(); }
    /// Removes every element and frees the storage.
    void clear() { items_.clear(); items_.shrink_to_fit(); }
    /// Element `i`, below size().
    T& operator[](NxU32 i) { return items_[i]; }
    /// Element `i`, below size().
    const T& operator[](NxU32 i) const { return items_[i]; }
    /// The first element; valid until the array changes.
    const T* begin() const { return items_.data(); }
    /// One past the last element; valid until the array changes.
    const T* end() const { return items_.data() + items_.size(); }

private:
    std::vector<T> items_;
};

// ---------------------------------------------------------------------------------------
// Collaborators the caller may pass; this SDK uses its own allocator and reports nothing
// through them, so they are opaque here.
// ---------------------------------------------------------------------------------------

class NxUserAllocator;
class NxUserOutputStream;

// ---------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------

/// The SDK's byte stream. Cooking stores through it; createTriangleMesh reads through it.
/// Reads are const and still advance the stream (the implementation keeps a mutable cursor).
class NxStream {
public:
    /// Streams belong to the caller; the SDK never frees one.
    virtual ~NxStream() = default;

    /// The next byte.
    virtual NxU8 readByte() const = 0;
    /// The next two bytes, in host order.
    virtual NxU16 readWord() const = 0;
    /// The next four bytes, in host order.
    virtual NxU32 readDword() const = 0;
    /// The next four bytes as an IEEE float.
    virtual NxF32 readFloat() const = 0;
    /// The next eight bytes as an IEEE double.
    virtual NxF64 readDouble() const = 0;
    /// The next `size` bytes into `buffer`, which holds at least `size` bytes.
    virtual void readBuffer(void* buffer, NxU32 size) const = 0;

    /// Appends a byte; returns the stream.
    virtual NxStream& storeByte(NxU8 b) = 0;
    /// Appends two bytes, in host order.
    virtual NxStream& storeWord(NxU16 w) = 0;
    /// Appends four bytes, in host order.
    virtual NxStream& storeDword(NxU32 d) = 0;
    /// Appends an IEEE float.
    virtual NxStream& storeFloat(NxF32 f) = 0;
    /// Appends an IEEE double.
    virtual NxStream& storeDouble(NxF64 f) = 0;
    /// Appends `size` bytes from `buffer`.
    virtual NxStream& storeBuffer(const void* buffer, NxU32 size) = 0;
};

// ---------------------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------------------

class NxTriangleMesh;

/// SDK creation settings. Hardware fields are accepted and unused (there is no hardware).
struct NxPhysicsSDKDesc {
    NxU32 hwPageSize = 65536;   ///< bytes; accepted, unused
    NxU32 hwPageMax = 256;      ///< pages; accepted, unused
    NxU32 hwConvexMax = 2048;   ///< convex meshes; accepted, unused
    NxU32 cookerThreadMask = 0; ///< accepted, unused
    NxU32 flags = 0;            ///< accepted, unused

    /// Back to the defaults above.
    void setToDefault() { *this = NxPhysicsSDKDesc(); }
    /// Always true: the SDK reads none of the fields.
    bool isValid() const;
};

/// Scene settings. Defaults: no gravity, fixed 1/60 s sub-steps, at most 8 per simulate,
/// simulation on the scene's own thread.
struct NxSceneDesc {
    NxVec3 gravity;                     ///< units/s^2 (the demo: (0, -100, 0))
    NxReal maxTimestep = 1.0f / 60.0f;  ///< length of one sub-step, in seconds
    NxU32 maxIter = 8;                  ///< most sub-steps one simulate call runs
    NxTimeStepMethod timeStepMethod = NX_TIMESTEP_FIXED; ///< how elapsed time is cut up
    NxU32 flags = NX_SF_SIMULATE_SEPARATE_THREAD | NX_SF_DISABLE_SCENE_MUTEX; ///< NxSceneFlags

    // --- threads ---
    /// The most threads a scene steps on; a larger threadCount is invalid.
    static constexpr NxU32 kMaxThreadCount = 64;
    /// Threads the step is spread over, the one that runs it included (1: that thread alone).
    /// 0 chooses: the hardware's threads less one, at most 8. The scene starts the others
    /// with it and ends them with it; they sleep while no step needs them. Poses come out
    /// bit for bit the same for every count.
    NxU32 threadCount = 0;

    /// Back to the defaults above.
    void setToDefault() { *this = NxSceneDesc(); }
    /// False for a non-finite gravity or one beyond 1e5 units/s^2, a sub-step outside
    /// [1e-5, 0.1] s, gravity x sub-step^2 beyond 1e5 x (1/60)^2 units (what a crate of 40
    /// resting on the plane was measured to hold, with a margin of 1.5), maxIter 0, an
    /// unknown time-step method or a threadCount above kMaxThreadCount.
    bool isValid() const;
};

/// Common shape settings. `localPose` places the shape in its actor's frame.
struct NxShapeDesc {
    NxShapeType type;        ///< set by the concrete descriptor's constructor
    NxMat34 localPose;       ///< the shape in its actor's frame (scene units)
    NxU32 shapeFlags = 0;    ///< accepted, unused
    NxU16 materialIndex = 0; ///< 0, the scene's one material
    NxReal density = 1.0f;   ///< mass per cubic unit, used when the actor's own density is 0
    NxReal mass = 0.0f;      ///< accepted; actor mass comes from density or the body

    virtual ~NxShapeDesc() = default;
    /// False for a non-finite or non-rigid local pose (a mirror, or one whose translation
    /// passes 1e8 units), or a negative or non-finite density or mass.
    virtual bool isValid() const;

protected:
    explicit NxShapeDesc(NxShapeType t) : type(t) {}
};

/// Infinite plane normal.x = d; the half-space below it is solid. Static actors only.
struct NxPlaneShapeDesc : NxShapeDesc {
    NxVec3 normal{0, 1, 0}; ///< need not be unit length; it is normalised with d
    NxReal d = 0;           ///< in scene units along the normal

    /// The ground plane y = 0.
    NxPlaneShapeDesc() : NxShapeDesc(NX_SHAPE_PLANE) {}
    /// False for a zero or non-finite normal, a non-finite d, or a plane farther than 1e8
    /// units from the origin; the normal is normalised in double, so any finite length works.
    bool isValid() const override;
};

/// Box; `dimensions` are half extents.
struct NxBoxShapeDesc : NxShapeDesc {
    NxVec3 dimensions{1, 1, 1}; ///< half extents, in scene units

    /// A cube of half extent 1.
    NxBoxShapeDesc() : NxShapeDesc(NX_SHAPE_BOX) {}
    /// False unless every half extent is positive and finite.
    bool isValid() const override;
};

/// Triangle mesh made by createTriangleMesh. Static or dynamic actors.
struct NxTriangleMeshShapeDesc : NxShapeDesc {
    NxTriangleMesh* meshData = nullptr; ///< the SDK's mesh; the shape holds it in use
    NxU32 meshFlags = 0;                ///< accepted, unused
    NxU32 meshPagingMode = 0;           ///< accepted, unused

    /// A mesh shape without a mesh yet.
    NxTriangleMeshShapeDesc() : NxShapeDesc(NX_SHAPE_MESH) {}
    /// False without meshData.
    bool isValid() const override;
};

/// Dynamic state. With `mass` 0 the actor's density and its shapes' volume give mass and
/// inertia. `angularDamping` c means dw/dt = -c*w (per second).
struct NxBodyDesc {
    NxMat34 massLocalPose;      ///< centre of mass and principal axes in the actor frame
    NxVec3 massSpaceInertia;    ///< principal moments (mass x units^2); zero: from the shapes
    NxReal mass = 0;            ///< mass; 0: density x volume
    NxVec3 linearVelocity;      ///< initial velocity of the centre of mass, in units/s
    NxVec3 angularVelocity;     ///< initial angular velocity, in rad/s
    NxReal wakeUpCounter = 0.4f; ///< seconds; 0: the body starts asleep
    NxReal linearDamping = 0;   ///< c of dv/dt = -c v, per second
    NxReal angularDamping = 0.05f; ///< c of dw/dt = -c w, per second
    NxReal maxAngularVelocity = -1; ///< rad/s; accepted, Bullet's own limit applies
    NxReal sleepLinearVelocity = -1; ///< units/s; negative: the SDK's threshold for the scale
    NxReal sleepAngularVelocity = -1; ///< rad/s; negative: the SDK's threshold
    /// Solver iterations this body asks for each sub-step; the solver runs the largest count
    /// among the awake bodies (at most 255).
    NxU32 solverIterationCount = 4;
    NxU32 flags = 0;            ///< accepted, unused

    /// Back to the defaults above.
    void setToDefault() { *this = NxBodyDesc(); }
    /// False for non-finite values, a non-rigid mass pose, a negative mass, moment, damping
    /// or wake-up counter, solverIterationCount 0, a speed beyond 1e6 units/s or an angular
    /// speed beyond 1e5 rad/s.
    bool isValid() const;
};

/// An actor: static without `body`, dynamic with one. The shapes are read during
/// createActor only; the descriptor and its shape descriptors may end right after.
struct NxActorDesc {
    NxArray<NxShapeDesc*> shapes;     ///< one or more, owned by the caller
    const NxBodyDesc* body = nullptr; ///< null: a static actor; owned by the caller
    NxReal density = 0;               ///< mass per cubic unit for every shape; 0: the shapes'
    NxMat34 globalPose;               ///< the actor's pose in the scene (scene units)
    NxU32 flags = 0;                  ///< accepted, unused
    NxU16 group = 0;                  ///< accepted, unused
    void* userData = nullptr;         ///< handed back by NxActor::getUserData, never read
    const char* name = nullptr;       ///< accepted, not copied or read

    /// Back to the defaults above.
    void setToDefault() { *this = NxActorDesc(); }
    /// False without shapes, with an invalid or non-finite shape or pose (a pose must be a
    /// rotation, not a mirror, and a translation within 1e8 units), a negative density, a
    /// body without mass source, or a plane on a dynamic actor.
    bool isValid() const;
};

/// An inside/outside map of a closed mesh, as bytes. `data` belongs to whoever filled it:
/// NxCreatePMap's result is freed by NxReleasePMap.
struct NxPMap {
    NxU32 dataSize = 0;   ///< bytes at data
    void* data = nullptr; ///< the pmap bytes
};

/// Raw triangles for cooking. Points and triangles are strided arrays owned by the caller.
struct NxTriangleMeshDesc {
    NxU32 numVertices = 0;         ///< points at `points`
    NxU32 numTriangles = 0;        ///< index triples at `triangles`
    NxU32 pointStrideBytes = 0;    ///< bytes from one point (three floats) to the next
    NxU32 triangleStrideBytes = 0; ///< bytes from one index triple to the next
    const void* points = nullptr;  ///< mesh-local positions, in scene units
    const void* triangles = nullptr; ///< 32-bit index triples, or 16-bit with the flag
    NxU32 flags = 0;               ///< NxMeshFlags
    NxU32 materialIndexStride = 0; ///< bytes between per-triangle materials (which are ignored)
    const void* materialIndices = nullptr; ///< accepted, ignored: the scene has one material
    NxHeightFieldAxis heightFieldVerticalAxis = NX_NOT_HEIGHTFIELD; ///< only NX_NOT_HEIGHTFIELD
    NxReal heightFieldVerticalExtent = 0; ///< accepted, unused
    NxPMap* pmap = nullptr;        ///< accepted, unused: attach pmaps with loadPMap
    NxReal convexEdgeThreshold = 0.001f; ///< accepted, unused

    /// Back to the defaults above.
    void setToDefault() { *this = NxTriangleMeshDesc(); }
    /// False for no points or triangles, counts beyond the cooked format's bounds, short
    /// strides, non-finite points, indices out of range or a height field.
    bool isValid() const;
};

// ---------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------

/// A point of a debug renderable.
struct NxDebugPoint {
    NxVec3 p;        ///< where, in scene units
    NxU32 color = 0; ///< 0xRRGGBB
};

/// A line of a debug renderable.
struct NxDebugLine {
    NxVec3 p0, p1;   ///< its ends, in scene units
    NxU32 color = 0; ///< 0xRRGGBB
};

/// A triangle of a debug renderable.
struct NxDebugTriangle {
    NxVec3 p0, p1, p2; ///< its corners, in scene units
    NxU32 color = 0;   ///< 0xRRGGBB
};

/// What a scene draws of itself for debugging, as NxPhysicsSDK's parameters ask.
class NxDebugRenderable {
public:
    /// The number of points.
    virtual NxU32 getNbPoints() const = 0;
    /// getNbPoints() points, valid until the scene's next getDebugRenderable or step.
    virtual const NxDebugPoint* getPoints() const = 0;
    /// The number of lines.
    virtual NxU32 getNbLines() const = 0;
    /// getNbLines() lines, valid until the scene's next getDebugRenderable or step.
    virtual const NxDebugLine* getLines() const = 0;
    /// The number of triangles (this SDK draws none).
    virtual NxU32 getNbTriangles() const = 0;
    /// getNbTriangles() triangles.
    virtual const NxDebugTriangle* getTriangles() const = 0;

protected:
    virtual ~NxDebugRenderable() = default;
};

class NxScene;
class NxPhysicsSDK;

/// A surface material. Changes apply to contacts made afterwards.
/// Owned by its scene and freed with it. A contact uses the mean of its two shapes'
/// coefficients.
class NxMaterial {
public:
    /// Its index in the scene (0).
    virtual NxU16 getMaterialIndex() const = 0;
    /// Bounciness, 0 to 1; other values are ignored. Waits for a pending step.
    virtual void setRestitution(NxReal value) = 0;
    /// Bounciness, 0 to 1.
    virtual NxReal getRestitution() const = 0;
    /// Kept and reported only: contacts use the dynamic coefficient. Negative is ignored.
    virtual void setStaticFriction(NxReal value) = 0;
    /// The static friction coefficient as set.
    virtual NxReal getStaticFriction() const = 0;
    /// The Coulomb friction coefficient of contacts, 0 or more; negative is ignored. Waits
    /// for a pending step.
    virtual void setDynamicFriction(NxReal value) = 0;
    /// The Coulomb friction coefficient of contacts.
    virtual NxReal getDynamicFriction() const = 0;

protected:
    virtual ~NxMaterial() = default;
};

class NxActor;
class NxBoxShape;
class NxPlaneShape;
class NxTriangleMeshShape;

/// A shape attached to an actor; owned by the actor.
class NxShape {
public:
    /// Which kind of shape this is.
    virtual NxShapeType getType() const = 0;
    /// Its material index (0).
    virtual NxU16 getMaterial() const = 0;
    /// Its pose in the actor's frame, as created.
    virtual NxMat34 getLocalPose() const = 0;
    /// The actor it belongs to.
    virtual NxActor& getActor() const = 0;
    /// This shape as a box, or null; lives as long as the shape.
    virtual const NxBoxShape* isBox() const { return nullptr; }
    /// This shape as a plane, or null; lives as long as the shape.
    virtual const NxPlaneShape* isPlane() const { return nullptr; }
    /// This shape as a triangle mesh, or null; lives as long as the shape.
    virtual const NxTriangleMeshShape* isTriangleMesh() const { return nullptr; }

protected:
    virtual ~NxShape() = default;
};

/// Where a ray met a shape first.
struct NxRaycastHit {
    NxShape* shape = nullptr; ///< the shape met; null when the ray met nothing
    NxVec3 worldImpact;       ///< the point met, in scene units
    NxVec3 worldNormal;       ///< the unit surface normal there, facing the ray's start
    NxReal distance = 0;      ///< from the ray's start to worldImpact, in scene units
    NxU32 faceID = 0;         ///< the triangle's index in a mesh shape; 0 for other shapes
};

/// A box shape.
class NxBoxShape : public NxShape {
public:
    /// Half extents, in scene units.
    virtual NxVec3 getDimensions() const = 0;
};

/// A plane shape.
class NxPlaneShape : public NxShape {
public:
    /// The plane in the actor's frame, with a unit normal.
    virtual NxPlane getPlane() const = 0;
};

/// A triangle-mesh shape.
class NxTriangleMeshShape : public NxShape {
public:
    /// The mesh it uses; owned by the SDK.
    virtual NxTriangleMesh& getTriangleMesh() const = 0;
};

/// A static or dynamic actor in a scene; owned by the scene.
class NxActor {
public:
    /// The scene that owns the actor.
    virtual NxScene& getScene() const = 0;
    /// The pose after the last fetched step (or the creation pose before any step), in
    /// scene units.
    virtual NxMat34 getGlobalPose() const = 0;
    /// The translation of getGlobalPose(), in scene units.
    virtual NxVec3 getGlobalPosition() const = 0;
    /// Whether the actor has a body (and so moves).
    virtual bool isDynamic() const = 0;
    /// The number of shapes, as created.
    virtual NxU32 getNbShapes() const = 0;
    /// getNbShapes() shapes, owned by the actor; valid while the actor lives.
    virtual NxShape* const* getShapes() const = 0;
    /// 0 for a static actor.
    virtual NxReal getMass() const = 0;
    /// Principal moments of inertia (mass x units^2); zero for a static actor.
    virtual NxVec3 getMassSpaceInertiaTensor() const = 0;
    /// The c of dv/dt = -c v, per second, as created.
    virtual NxReal getLinearDamping() const = 0;
    /// The c of dw/dt = -c w, per second, as created.
    virtual NxReal getAngularDamping() const = 0;
    /// The velocity of the centre of mass after the last fetched step, in units/s.
    virtual NxVec3 getLinearVelocity() const = 0;
    /// The angular velocity after the last fetched step, in rad/s.
    virtual NxVec3 getAngularVelocity() const = 0;
    /// Sets the velocity of the centre of mass, in units/s, and wakes the actor; waits for a
    /// pending step. Ignored for a static actor or a non-finite velocity; a speed beyond 1e6
    /// units/s is clamped to it (faster, poses would soon pass the float range).
    virtual void setLinearVelocity(const NxVec3& velocity) = 0;
    /// Sets the angular velocity, in radians/s about the world axes, and wakes the actor;
    /// waits for a pending step. Ignored for a static actor or a non-finite velocity; an
    /// angular speed beyond 1e5 rad/s is clamped to it.
    virtual void setAngularVelocity(const NxVec3& velocity) = 0;
    /// Moves the actor to `pose` (scene units) at once, keeping its velocities, and wakes a
    /// dynamic actor; waits for a pending step. getGlobalPose gives `pose` exactly until the
    /// next step moves it. Ignored, as createActor refuses them, for a pose that is not
    /// finite, whose M is not a rotation (scaled, sheared, zero) or whose translation passes
    /// 1e8 units.
    virtual void setGlobalPose(const NxMat34& pose) = 0;
    /// Wakes a sleeping dynamic actor, so that it moves from the next step on; waits for a
    /// pending step. Nothing for a static actor.
    virtual void wakeUp() = 0;
    /// True for a dynamic actor that the SDK has put to sleep (and always for a static one).
    virtual bool isSleeping() const = 0;
    /// The descriptor's userData.
    virtual void* getUserData() const = 0;

protected:
    virtual ~NxActor() = default;
};

/// Cooked triangle geometry; owned by the SDK, shared by the shapes that use it.
class NxTriangleMesh {
public:
    /// The number of vertices, as cooked.
    virtual NxU32 getNbVertices() const = 0;
    /// The number of triangles, as cooked.
    virtual NxU32 getNbTriangles() const = 0;
    /// Validates and copies the pmap; false, leaving the mesh as it was, for empty,
    /// truncated, corrupt or foreign data. The caller may free `pmap.data` right after.
    /// Waits for the pending steps of the SDK's scenes before the new pmap takes effect.
    virtual bool loadPMap(const NxPMap& pmap) = 0;
    /// Whether a pmap is loaded.
    virtual bool hasPMap() const = 0;
    /// With a pmap loaded: whether the mesh-local point (scene units) lies in the mesh's
    /// solid; false without one.
    virtual bool isPointInside(const NxVec3& point) const = 0;

protected:
    virtual ~NxTriangleMesh() = default;
};

/// The stages of a scene's step, in the order each sub-step runs them; publishing runs once
/// a step, when fetchResults hands its results out. A stage the step does not run reads 0.
enum NxStepStage {
    NX_STAGE_VELOCITIES,  ///< gravity and damping into the velocities, poses predicted
    NX_STAGE_PREDICTIVE,  ///< separate sweeps of fast bodies; none run: the narrowphase's
                          ///< points reach as far as a pair may close within the step
    NX_STAGE_PAIRS,       ///< moved bodies' bounds, and the pairs whose bounds overlap
    NX_STAGE_NARROWPHASE, ///< contact points of the overlapping pairs
    NX_STAGE_ISLANDS,     ///< groups of bodies joined by touching contacts
    NX_STAGE_SOLVE,       ///< contact impulses: non-penetration, friction, restitution
    NX_STAGE_INTEGRATE,   ///< new poses from the solved velocities
    NX_STAGE_SLEEP,       ///< which bodies are at rest and fall asleep
    NX_STAGE_PUSH_OUT,    ///< moved bodies noted, and pushed out of meshes with a pmap
    NX_STAGE_PUBLISH,     ///< the moved bodies' state copied into their actors
    NX_STAGE_COUNT
};

/// Where one step of a scene spent its time, stage by stage (wall time on the thread that
/// ran the stage).
struct NxStepProfile {
    NxReal stageMs[NX_STAGE_COUNT] = {}; ///< milliseconds per stage, summed over sub-steps
    NxU32 subSteps = 0;                  ///< sub-steps the step ran; 0 when it advanced nothing

    /// The stages' sum, in milliseconds.
    NxReal totalMs() const
    {
        NxReal total = 0;
        for (NxReal ms : stageMs)
            total += ms;
        return total;
    }
    /// A stage's short name for displays ("pairs", "solve", ...); "?" for no stage. The
    /// string is static.
    static const char* stageName(NxU32 stage);
};

/// A simulated world; owned by the SDK.
class NxScene {
public:
    /// The SDK that owns the scene.
    virtual NxPhysicsSDK& getPhysicsSDK() const = 0;
    /// Writes the scene's gravity, in units/s^2.
    virtual void getGravity(NxVec3& gravity) const = 0;
    /// The descriptor's NxSceneFlags.
    virtual NxU32 getFlags() const = 0;
    /// The threads the step is spread over, the one that runs it included: the descriptor's
    /// threadCount, or what its 0 chose (fewer if the system refused some).
    virtual NxU32 getThreadCount() const = 0;

    /// Material 0 always exists; other indices give null. The material lives as long as the
    /// scene.
    virtual NxMaterial* getMaterialFromIndex(NxU16 index) = 0;

    /// A new actor owned by the scene, living until releaseActor or the scene's release.
    /// Null, and nothing added, for an invalid descriptor, for a dynamic actor whose
    /// shapes pass 1e5 units from its centre of mass (Bullet stops simulating a moving body
    /// whose bounds reach 1e6 across), for one heavier than 1e19 (Bullet's solver no
    /// longer sees such a body's contacts with the static world) or lighter than 1e-20
    /// (whatever the density that gave it), and for one with a principal moment below 0.01
    /// x mass x its reach from that axis squared (a solid box has 1/3) or above 1e29: the
    /// solver turns such a body's pose into NaN or lets it spin through the ground. Waits
    /// for a pending step.
    virtual NxActor* createActor(const NxActorDesc& desc) = 0;
    /// Removes and frees the actor, waking the bodies that touch it; the actor must not be
    /// used afterwards. Waits for a pending step.
    virtual void releaseActor(NxActor& actor) = 0;
    /// The number of actors.
    virtual NxU32 getNbActors() const = 0;
    /// getNbActors() actors in creation order, owned by the scene; the array is valid until
    /// the next createActor or releaseActor.
    virtual NxActor** getActors() = 0;

    /// Starts a step of `elapsedTime` seconds (refused while one is pending; negative or
    /// non-finite advances nothing). With NX_SF_SIMULATE_SEPARATE_THREAD it is handed to the
    /// scene's worker and this call returns at once. Runs at most maxIter sub-steps and at
    /// most 131072 body sub-steps (sub-steps x moving bodies, at least one sub-step): more
    /// elapsed time than that is dropped, not owed.
    virtual void simulate(NxReal elapsedTime) = 0;
    /// Nothing is buffered between the caller and the simulation; kept for the call order.
    virtual bool flushStream() = 0;
    /// True once the pending step's results are in place (and then clears it); false only
    /// while the worker still runs it. A step the worker has not begun runs here; while the
    /// worker runs it, this sleeps until it ends (without `block`, about 1 ms at most).
    virtual bool fetchResults(NxSimulationStatus status, bool block = false,
                              NxU32* errorState = nullptr) = 0;
    /// Whether the pending step has finished, without clearing it. Without `block` it only
    /// looks; with `block` it waits like fetchResults.
    virtual bool checkResults(NxSimulationStatus status, bool block = false) = 0;

    /// The shape of the kinds in `shapeType` that `worldRay` meets first within `maxDist`,
    /// described in `hit`; null,
    /// with hit.shape null, when it meets none or the direction is zero or not finite. Sees
    /// the poses as they are now, moves made since the last step included; waits for a
    /// pending step. `groups` and `hintFlags` are accepted, unused (actors have no groups).
    virtual NxShape* raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType,
                                         NxRaycastHit& hit, NxU32 groups = 0xffffffffu,
                                         NxReal maxDist = NX_MAX_F32,
                                         NxU32 hintFlags = 0xffffffffu) const = 0;

    /// The scene drawn as the SDK's parameters ask, as the last fetched step left it: with
    /// NX_VISUALIZE_COLLISION_SHAPES each box's 12 edges, each mesh triangle's 3, each
    /// plane as a grid of lines 2000 units across around the point nearest the origin (in
    /// the NxDebugColor of its actor's kind and sleep); with NX_VISUALIZE_CONTACT_POINT each
    /// contact point, and a line along its normal NX_VISUALIZE_CONTACT_NORMAL x the scale
    /// long. Empty while NX_VISUALIZATION_SCALE is 0. Owned by the scene; waits for a
    /// pending step.
    virtual const NxDebugRenderable* getDebugRenderable() = 0;

    /// Writes the time by stage of the last step that a fetchResults returning true handed
    /// out (all zero before the first, and for a step that advanced nothing). Averages over
    /// time are the caller's: sum the profiles of the frames it wants.
    virtual void getStepProfile(NxStepProfile& profile) const = 0;

protected:
    virtual ~NxScene() = default;
};

/// The SDK instance; owns its scenes and triangle meshes.
class NxPhysicsSDK {
public:
    /// A new scene owned by the SDK, living until releaseScene or release. Null for an
    /// invalid descriptor.
    virtual NxScene* createScene(const NxSceneDesc& desc) = 0;
    /// Frees the scene with its actors and materials, after its pending step.
    virtual void releaseScene(NxScene& scene) = 0;
    /// The number of scenes.
    virtual NxU32 getNbScenes() const = 0;

    /// Rebuilds a mesh from cooked bytes; null for anything malformed. The mesh is owned by
    /// the SDK and lives until releaseTriangleMesh or release.
    virtual NxTriangleMesh* createTriangleMesh(const NxStream& stream) = 0;
    /// Frees the mesh; refused (false) while a shape still uses it.
    virtual bool releaseTriangleMesh(NxTriangleMesh& mesh) = 0;
    /// Sets a parameter; false, leaving it as it was, for an unknown one or a value that is
    /// negative, not finite or beyond 1e6. All start at 0.
    virtual bool setParameter(NxParameter parameter, NxReal value) = 0;
    /// A parameter's value; 0 for an unknown one.
    virtual NxReal getParameter(NxParameter parameter) const = 0;
    /// The number of triangle meshes.
    virtual NxU32 getNbTriangleMeshes() const = 0;

    /// Frees everything the SDK owns, then the SDK itself.
    virtual void release() = 0;

protected:
    virtual ~NxPhysicsSDK() = default;
};

// ---------------------------------------------------------------------------------------
// Library functions
// ---------------------------------------------------------------------------------------

/// A new SDK, owned by the caller until its release(). Null for any version other than
/// NX_PHYSICS_SDK_VERSION or an invalid descriptor; `errorCode`, when given, says why.
NxPhysicsSDK* NxCreatePhysicsSDK(NxU32 sdkVersion, NxUserAllocator* allocator = nullptr,
                                 NxUserOutputStream* outputStream = nullptr,
                                 const NxPhysicsSDKDesc& desc = NxPhysicsSDKDesc(),
                                 NxSDKCreateError* errorCode = nullptr);

/// Opens the cooking library (nested calls count). True on success.
bool NxInitCooking(NxUserAllocator* allocator = nullptr,
                   NxUserOutputStream* outputStream = nullptr);
/// Closes what NxInitCooking opened; harmless when it is not open.
void NxCloseCooking();
/// Writes the cooked mesh to `stream`. False, writing nothing, when cooking is not open
/// or the descriptor is invalid.
bool NxCookTriangleMesh(const NxTriangleMeshDesc& desc, NxStream& stream);
/// Computes the mesh's pmap, `density` samples per axis (2 to 256), into pmap.dataSize
/// and pmap.data, which the caller frees with NxReleasePMap. False, leaving pmap empty, on a
/// bad density, a mesh of another SDK, or when density^2 x (triangles + density) passes
/// 2^23: the work (rays times the triangles each may cross, and the cells) that bounds its
/// cost to about 2 s, whatever the mesh (32 for 4096 triangles; about 200 for a few). loadPMap
/// refuses a pmap beyond that bound likewise.
bool NxCreatePMap(NxPMap& pmap, const NxTriangleMesh& mesh, NxU32 density,
                  NxUserOutputStream* outputStream = nullptr);
/// Frees data made by NxCreatePMap and empties the record.
bool NxReleasePMap(NxPMap& pmap);
/// The density (samples per axis) that pmap data says it has, without checking it further;
/// 0 when it is not pmap data. A cache made at another density than the one asked for is
/// the caller's to refuse.
NxU32 NxGetPMapDensity(const NxPMap& pmap);
