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
// Scalars and constants
// ---------------------------------------------------------------------------------------

typedef std::uint8_t NxU8;
typedef std::uint16_t NxU16;
typedef std::uint32_t NxU32;
typedef std::int32_t NxI32;
typedef float NxF32;
typedef double NxF64;
typedef float NxReal;

/// The one SDK version this library speaks (2.8.0).
constexpr NxU32 NX_PHYSICS_SDK_VERSION = 0x02080000u;

enum NxTimeStepMethod : NxU32 {
    NX_TIMESTEP_FIXED = 0,    ///< whole sub-steps of maxTimestep, remainder carried
    NX_TIMESTEP_VARIABLE = 1, ///< one sub-step of up to maxTimestep per simulate
    NX_TIMESTEP_INHERIT = 2,  ///< treated as NX_TIMESTEP_FIXED (there are no compartments)
};

enum NxSceneFlags : NxU32 {
    NX_SF_SIMULATE_SEPARATE_THREAD = 1u << 2, ///< simulate on the scene's own worker thread
    NX_SF_DISABLE_SCENE_MUTEX = 1u << 6,      ///< accepted; the scene takes no user-visible lock
};

enum NxSimulationStatus : NxU32 {
    NX_RIGID_BODY_FINISHED = 1u << 0, ///< rigid-body results of the pending step are in place
    NX_ALL_FINISHED = 0xffffffffu,
};

enum NxMeshFlags : NxU32 {
    NX_MF_FLIPNORMALS = 1u << 0,
    NX_MF_16_BIT_INDICES = 1u << 1, ///< triangles are NxU16 triples instead of NxU32
};

enum NxHeightFieldAxis : NxU32 {
    NX_X = 0,
    NX_Y = 1,
    NX_Z = 2,
    NX_NOT_HEIGHTFIELD = 0xff,
};

enum NxShapeType : NxU32 {
    NX_SHAPE_PLANE = 0,
    NX_SHAPE_BOX = 2,
    NX_SHAPE_MESH = 5,
};

enum NxSDKCreateError : NxU32 {
    NXCE_NO_ERROR = 0,
    NXCE_PHYSX_NOT_FOUND = 1,
    NXCE_WRONG_VERSION = 2,
    NXCE_DESCRIPTOR_INVALID = 3,
};

// ---------------------------------------------------------------------------------------
// Math
// ---------------------------------------------------------------------------------------

/// Three floats; the demo's units (y up).
struct NxVec3 {
    NxReal x = 0, y = 0, z = 0;

    NxVec3() = default;
    NxVec3(NxReal x_, NxReal y_, NxReal z_) : x(x_), y(y_), z(z_) {}

    void set(NxReal x_, NxReal y_, NxReal z_) { x = x_; y = y_; z = z_; }
    NxVec3 operator+(const NxVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    NxVec3 operator-(const NxVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    NxVec3 operator*(NxReal s) const { return {x * s, y * s, z * s}; }
    bool operator==(const NxVec3& o) const { return x == o.x && y == o.y && z == o.z; }
    NxReal dot(const NxVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    bool isFinite() const;
};

/// A 3x3 rotation matrix, element (row, column).
struct NxMat33 {
    NxReal m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    void id() { *this = NxMat33(); }
    NxReal& operator()(int row, int column) { return m[row][column]; }
    NxReal operator()(int row, int column) const { return m[row][column]; }
    NxVec3 operator*(const NxVec3& v) const;
    /// Rotation of `radians` about the unit axis `axis`.
    static NxMat33 fromAxisAngle(const NxVec3& axis, NxReal radians);
    bool isFinite() const;
};

/// A rigid pose: rotation M, then translation t.
struct NxMat34 {
    NxMat33 M;
    NxVec3 t;

    void id() { M.id(); t = NxVec3(); }
    NxVec3 operator*(const NxVec3& v) const { return M * v + t; }
    /// Writes the pose as a column-major 4x4 matrix: out[4*c + r] = M(r, c), out[12..14] = t.
    void getColumnMajor44(NxF32* out) const;
    bool isFinite() const;
};

/// A plane n.x = d.
struct NxPlane {
    NxVec3 normal{0, 1, 0};
    NxReal d = 0;
};

/// A growable list, shaped like the SDK's own (pushBack, size, operator[]).
template <class T>
class NxArray {
public:
    void pushBack(const T& value) { items_.push_back(value); }
    NxU32 size() const { return static_cast<NxU32>(items_.size()); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); items_.shrink_to_fit(); }
    T& operator[](NxU32 i) { return items_[i]; }
    const T& operator[](NxU32 i) const { return items_[i]; }
    const T* begin() const { return items_.data(); }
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
    virtual ~NxStream() = default;

    virtual NxU8 readByte() const = 0;
    virtual NxU16 readWord() const = 0;
    virtual NxU32 readDword() const = 0;
    virtual NxF32 readFloat() const = 0;
    virtual NxF64 readDouble() const = 0;
    virtual void readBuffer(void* buffer, NxU32 size) const = 0;

    virtual NxStream& storeByte(NxU8 b) = 0;
    virtual NxStream& storeWord(NxU16 w) = 0;
    virtual NxStream& storeDword(NxU32 d) = 0;
    virtual NxStream& storeFloat(NxF32 f) = 0;
    virtual NxStream& storeDouble(NxF64 f) = 0;
    virtual NxStream& storeBuffer(const void* buffer, NxU32 size) = 0;
};

// ---------------------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------------------

class NxTriangleMesh;

/// SDK creation settings. Hardware fields are accepted and unused (there is no hardware).
struct NxPhysicsSDKDesc {
    NxU32 hwPageSize = 65536;
    NxU32 hwPageMax = 256;
    NxU32 hwConvexMax = 2048;
    NxU32 cookerThreadMask = 0;
    NxU32 flags = 0;

    void setToDefault() { *this = NxPhysicsSDKDesc(); }
    bool isValid() const;
};

/// Scene settings. Defaults: no gravity, fixed 1/60 s sub-steps, at most 8 per simulate,
/// simulation on the scene's own thread.
struct NxSceneDesc {
    NxVec3 gravity;
    NxReal maxTimestep = 1.0f / 60.0f;
    NxU32 maxIter = 8;
    NxTimeStepMethod timeStepMethod = NX_TIMESTEP_FIXED;
    NxU32 flags = NX_SF_SIMULATE_SEPARATE_THREAD | NX_SF_DISABLE_SCENE_MUTEX;

    void setToDefault() { *this = NxSceneDesc(); }
    bool isValid() const;
};

/// Common shape settings. `localPose` places the shape in its actor's frame.
struct NxShapeDesc {
    NxShapeType type; ///< set by the concrete descriptor's constructor
    NxMat34 localPose;
    NxU32 shapeFlags = 0;
    NxU16 materialIndex = 0;
    NxReal density = 1.0f; ///< used when the actor's own density is 0
    NxReal mass = 0.0f;    ///< accepted; actor mass comes from density or the body

    virtual ~NxShapeDesc() = default;
    virtual bool isValid() const;

protected:
    explicit NxShapeDesc(NxShapeType t) : type(t) {}
};

/// Infinite plane normal.x = d; the half-space below it is solid. Static actors only.
struct NxPlaneShapeDesc : NxShapeDesc {
    NxVec3 normal{0, 1, 0};
    NxReal d = 0;

    NxPlaneShapeDesc() : NxShapeDesc(NX_SHAPE_PLANE) {}
    bool isValid() const override;
};

/// Box; `dimensions` are half extents.
struct NxBoxShapeDesc : NxShapeDesc {
    NxVec3 dimensions{1, 1, 1};

    NxBoxShapeDesc() : NxShapeDesc(NX_SHAPE_BOX) {}
    bool isValid() const override;
};

/// Triangle mesh made by createTriangleMesh. Static or dynamic actors.
struct NxTriangleMeshShapeDesc : NxShapeDesc {
    NxTriangleMesh* meshData = nullptr;
    NxU32 meshFlags = 0;
    NxU32 meshPagingMode = 0;

    NxTriangleMeshShapeDesc() : NxShapeDesc(NX_SHAPE_MESH) {}
    bool isValid() const override;
};

/// Dynamic state. With `mass` 0 the actor's density and its shapes' volume give mass and
/// inertia. `angularDamping` c means dw/dt = -c*w (per second).
struct NxBodyDesc {
    NxMat34 massLocalPose;
    NxVec3 massSpaceInertia;
    NxReal mass = 0;
    NxVec3 linearVelocity;
    NxVec3 angularVelocity;
    NxReal wakeUpCounter = 0.4f;
    NxReal linearDamping = 0;
    NxReal angularDamping = 0.05f;
    NxReal maxAngularVelocity = -1; ///< negative: the SDK's own limit
    NxReal sleepLinearVelocity = -1; ///< negative: the SDK's threshold for the demo's scale
    NxReal sleepAngularVelocity = -1;
    NxU32 solverIterationCount = 4;
    NxU32 flags = 0;

    void setToDefault() { *this = NxBodyDesc(); }
    bool isValid() const;
};

/// An actor: static without `body`, dynamic with one. The shapes are read during
/// createActor only; the descriptor and its shape descriptors may end right after.
struct NxActorDesc {
    NxArray<NxShapeDesc*> shapes;
    const NxBodyDesc* body = nullptr;
    NxReal density = 0;
    NxMat34 globalPose;
    NxU32 flags = 0;
    NxU16 group = 0;
    void* userData = nullptr;
    const char* name = nullptr;

    void setToDefault() { *this = NxActorDesc(); }
    /// False without shapes, with an invalid or non-finite shape or pose, a negative
    /// density, a body without mass source, or a plane on a dynamic actor.
    bool isValid() const;
};

/// An inside/outside map of a closed mesh, as bytes. `data` belongs to whoever filled it:
/// NxCreatePMap's result is freed by NxReleasePMap.
struct NxPMap {
    NxU32 dataSize = 0;
    void* data = nullptr;
};

/// Raw triangles for cooking. Points and triangles are strided arrays owned by the caller.
struct NxTriangleMeshDesc {
    NxU32 numVertices = 0;
    NxU32 numTriangles = 0;
    NxU32 pointStrideBytes = 0;
    NxU32 triangleStrideBytes = 0;
    const void* points = nullptr;
    const void* triangles = nullptr;
    NxU32 flags = 0;
    NxU32 materialIndexStride = 0;
    const void* materialIndices = nullptr;
    NxHeightFieldAxis heightFieldVerticalAxis = NX_NOT_HEIGHTFIELD;
    NxReal heightFieldVerticalExtent = 0;
    NxPMap* pmap = nullptr;
    NxReal convexEdgeThreshold = 0.001f;

    void setToDefault() { *this = NxTriangleMeshDesc(); }
    bool isValid() const;
};

// ---------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------

class NxScene;
class NxPhysicsSDK;

/// A surface material. Changes apply to contacts made afterwards.
class NxMaterial {
public:
    virtual NxU16 getMaterialIndex() const = 0;
    virtual void setRestitution(NxReal value) = 0;
    virtual NxReal getRestitution() const = 0;
    virtual void setStaticFriction(NxReal value) = 0;
    virtual NxReal getStaticFriction() const = 0;
    virtual void setDynamicFriction(NxReal value) = 0;
    virtual NxReal getDynamicFriction() const = 0;

protected:
    virtual ~NxMaterial() = default;
};

class NxBoxShape;
class NxPlaneShape;
class NxTriangleMeshShape;

/// A shape attached to an actor; owned by the actor.
class NxShape {
public:
    virtual NxShapeType getType() const = 0;
    virtual NxU16 getMaterial() const = 0;
    virtual NxMat34 getLocalPose() const = 0;
    virtual const NxBoxShape* isBox() const { return nullptr; }
    virtual const NxPlaneShape* isPlane() const { return nullptr; }
    virtual const NxTriangleMeshShape* isTriangleMesh() const { return nullptr; }

protected:
    virtual ~NxShape() = default;
};

class NxBoxShape : public NxShape {
public:
    /// Half extents.
    virtual NxVec3 getDimensions() const = 0;
};

class NxPlaneShape : public NxShape {
public:
    virtual NxPlane getPlane() const = 0;
};

class NxTriangleMeshShape : public NxShape {
public:
    virtual NxTriangleMesh& getTriangleMesh() const = 0;
};

/// A rigid body in a scene; owned by the scene.
class NxActor {
public:
    virtual NxScene& getScene() const = 0;
    /// The pose after the last fetched step (or the creation pose before any step).
    virtual NxMat34 getGlobalPose() const = 0;
    virtual NxVec3 getGlobalPosition() const = 0;
    virtual bool isDynamic() const = 0;
    virtual NxU32 getNbShapes() const = 0;
    virtual NxShape* const* getShapes() const = 0;
    /// 0 for a static actor.
    virtual NxReal getMass() const = 0;
    virtual NxVec3 getMassSpaceInertiaTensor() const = 0;
    virtual NxReal getLinearDamping() const = 0;
    virtual NxReal getAngularDamping() const = 0;
    virtual NxVec3 getLinearVelocity() const = 0;
    virtual NxVec3 getAngularVelocity() const = 0;
    virtual void setLinearVelocity(const NxVec3& velocity) = 0;
    /// True for a dynamic actor that the SDK has put to sleep (and always for a static one).
    virtual bool isSleeping() const = 0;
    virtual void* getUserData() const = 0;

protected:
    virtual ~NxActor() = default;
};

/// Cooked triangle geometry; owned by the SDK, shared by the shapes that use it.
class NxTriangleMesh {
public:
    virtual NxU32 getNbVertices() const = 0;
    virtual NxU32 getNbTriangles() const = 0;
    /// Validates and copies the pmap; false, leaving the mesh as it was, for empty,
    /// truncated, corrupt or foreign data. The caller may free `pmap.data` right after.
    virtual bool loadPMap(const NxPMap& pmap) = 0;
    virtual bool hasPMap() const = 0;
    /// With a pmap loaded: whether the mesh-local point lies in the mesh's solid.
    virtual bool isPointInside(const NxVec3& point) const = 0;

protected:
    virtual ~NxTriangleMesh() = default;
};

/// A simulated world; owned by the SDK.
class NxScene {
public:
    virtual NxPhysicsSDK& getPhysicsSDK() const = 0;
    virtual void getGravity(NxVec3& gravity) const = 0;
    virtual NxU32 getFlags() const = 0;

    /// Material 0 always exists; other indices give null.
    virtual NxMaterial* getMaterialFromIndex(NxU16 index) = 0;

    /// Null, and nothing added, for an invalid descriptor.
    virtual NxActor* createActor(const NxActorDesc& desc) = 0;
    /// Removes and frees the actor; it must not be used afterwards.
    virtual void releaseActor(NxActor& actor) = 0;
    virtual NxU32 getNbActors() const = 0;
    virtual NxActor** getActors() = 0;

    /// Starts a step of `elapsedTime` seconds (refused while one is pending; negative or
    /// non-finite advances nothing). With NX_SF_SIMULATE_SEPARATE_THREAD it runs on the
    /// scene's worker and this call returns at once.
    virtual void simulate(NxReal elapsedTime) = 0;
    /// Nothing is buffered between the caller and the simulation; kept for the call order.
    virtual bool flushStream() = 0;
    /// True once the pending step's results are in place (and then clears it);
    /// false while it still runs. With `block` it waits.
    virtual bool fetchResults(NxSimulationStatus status, bool block = false,
                              NxU32* errorState = nullptr) = 0;
    /// Like fetchResults without clearing: whether the pending step has finished.
    virtual bool checkResults(NxSimulationStatus status, bool block = false) = 0;

protected:
    virtual ~NxScene() = default;
};

/// The SDK instance; owns its scenes and triangle meshes.
class NxPhysicsSDK {
public:
    /// Null for an invalid descriptor.
    virtual NxScene* createScene(const NxSceneDesc& desc) = 0;
    /// Frees the scene with its actors and materials.
    virtual void releaseScene(NxScene& scene) = 0;
    virtual NxU32 getNbScenes() const = 0;

    /// Rebuilds a mesh from cooked bytes; null for anything malformed.
    virtual NxTriangleMesh* createTriangleMesh(const NxStream& stream) = 0;
    /// Refused (false) while a shape still uses the mesh.
    virtual bool releaseTriangleMesh(NxTriangleMesh& mesh) = 0;
    virtual NxU32 getNbTriangleMeshes() const = 0;

    /// Frees everything the SDK owns, then the SDK itself.
    virtual void release() = 0;

protected:
    virtual ~NxPhysicsSDK() = default;
};

// ---------------------------------------------------------------------------------------
// Library functions
// ---------------------------------------------------------------------------------------

/// Null for any version other than NX_PHYSICS_SDK_VERSION or an invalid descriptor.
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
/// and pmap.data. False, leaving pmap empty, on a bad density.
bool NxCreatePMap(NxPMap& pmap, const NxTriangleMesh& mesh, NxU32 density,
                  NxUserOutputStream* outputStream = nullptr);
/// Frees data made by NxCreatePMap and empties the record.
bool NxReleasePMap(NxPMap& pmap);
