#pragma once
// Byte layouts of the storage requests: control codes and the request and answer
// structures, defined here field by field with their sizes checked at compile time.
// Every multi-byte field is little-endian; all structs are byte arrays underneath, so
// they have no padding and can be copied to and from request buffers as they are.
#include <cstdint>

#include "platform/little_endian.h"

namespace platform {

// Device-control codes.
enum IoControlCode : std::uint32_t {
  IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000,
  IOCTL_DISK_GET_PARTITION_INFO = 0x74004,
  IOCTL_DISK_GET_DRIVE_LAYOUT = 0x7400C,
  IOCTL_DISK_PERFORMANCE = 0x70020,
  IOCTL_STORAGE_GET_MEDIA_TYPES = 0x2D0C00,
  IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x2D1080,
  IOCTL_SCSI_PASS_THROUGH = 0x4D004,
  IOCTL_IDE_PASS_THROUGH = 0x4D028,
  SMART_GET_VERSION = 0x74080,
  SMART_SEND_DRIVE_COMMAND = 0x7C084,
  SMART_RCV_DRIVE_DATA = 0x7C088,
  FSCTL_IS_VOLUME_MOUNTED = 0x90028,
  FSCTL_GET_NTFS_VOLUME_DATA = 0x90064,
  FSCTL_GET_VOLUME_BITMAP = 0x9006F,
  FSCTL_GET_RETRIEVAL_POINTERS = 0x90073,
  FSCTL_MOVE_FILE = 0x90074,
  FSCTL_GET_RETRIEVAL_POINTER_BASE = 0x90234,
  // This system's own volume request (a device type of the range left to vendors): where
  // the volume's addresses lie on its device, for a file system that places its data
  // through an address space of its own (btrfs). Input: lei64 first address; answer: an
  // AddressMapHeader and AddressMapEntry rows, paged by ERROR_MORE_DATA like the retrieval
  // pointers. ERROR_INVALID_FUNCTION: the volume's addresses are its own byte offsets;
  // ERROR_NOT_SUPPORTED: the volume spans several devices.
  IOCTL_VOLUME_GET_ADDRESS_MAP = 0xD50E6000,
};

// CreateFile access, sharing and flags.
enum : std::uint32_t {
  GENERIC_READ = 0x80000000u,
  GENERIC_WRITE = 0x40000000u,
  FILE_SHARE_READ = 1,
  FILE_SHARE_WRITE = 2,
  FILE_FLAG_NO_BUFFERING = 0x20000000u,
};

// Drive types of GetDriveType.
enum DriveType : std::uint32_t {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

// Media types of DISK_GEOMETRY.
enum MediaType : std::uint32_t {
  MEDIA_UNKNOWN = 0,
  MEDIA_REMOVABLE = 11,
  MEDIA_FIXED = 12,
  MEDIA_CD_ROM = 51,
  MEDIA_REMOVABLE_0x4000 = 0x4000,
};

struct DiskGeometry {  // DISK_GEOMETRY
  lei64 Cylinders;
  le32 MediaType;
  le32 TracksPerCylinder;
  le32 SectorsPerTrack;
  le32 BytesPerSector;
};
static_assert(sizeof(DiskGeometry) == 24);

struct PartitionInformation {  // PARTITION_INFORMATION
  lei64 StartingOffset;
  lei64 PartitionLength;
  le32 HiddenSectors;
  le32 PartitionNumber;
  std::uint8_t PartitionType;
  std::uint8_t BootIndicator;
  std::uint8_t RecognizedPartition;
  std::uint8_t RewritePartition;
  std::uint8_t Padding[4];  // the structure is 8-byte aligned
};
static_assert(sizeof(PartitionInformation) == 32);

struct DriveLayoutHeader {  // DRIVE_LAYOUT_INFORMATION without its entries
  le32 PartitionCount;
  le32 Signature;
};
static_assert(sizeof(DriveLayoutHeader) == 8);

// GET_MEDIA_TYPES with its first DEVICE_MEDIA_INFO, as far as the inventory reads it.
struct GetMediaTypes {
  le32 DeviceType;
  le32 MediaInfoCount;
  lei64 Cylinders;
  le32 MediaType;
  le32 TracksPerCylinder;
  le32 SectorsPerTrack;
  le32 BytesPerSector;
  le32 NumberMediaSides;
  le32 MediaCharacteristics;
};
static_assert(sizeof(GetMediaTypes) == 40);

struct ScsiPassThrough {  // SCSI_PASS_THROUGH as a 32-bit system lays it out
  le16 Length;
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;
  std::uint8_t DataIn;
  std::uint8_t Reserved[3];
  le32 DataTransferLength;
  le32 TimeOutValue;
  le32 DataBufferOffset;
  le32 SenseInfoOffset;
  std::uint8_t Cdb[16];
};
static_assert(sizeof(ScsiPassThrough) == 44);
constexpr std::uint8_t SCSI_IOCTL_DATA_IN = 1;

struct GetVersionInParams {  // GETVERSIONINPARAMS, the answer of SMART_GET_VERSION
  std::uint8_t bVersion;
  std::uint8_t bRevision;
  std::uint8_t bReserved;
  std::uint8_t bIDEDeviceMap;
  le32 fCapabilities;
  le32 dwReserved[4];
};
static_assert(sizeof(GetVersionInParams) == 24);

struct IdeRegs {  // IDEREGS: the ATA task file
  std::uint8_t bFeaturesReg;
  std::uint8_t bSectorCountReg;
  std::uint8_t bSectorNumberReg;
  std::uint8_t bCylLowReg;
  std::uint8_t bCylHighReg;
  std::uint8_t bDriveHeadReg;
  std::uint8_t bCommandReg;
  std::uint8_t bReserved;
};
static_assert(sizeof(IdeRegs) == 8);

struct SendCmdInParams {  // SENDCMDINPARAMS (packed, one data byte)
  le32 cBufferSize;
  IdeRegs irDriveRegs;
  std::uint8_t bDriveNumber;
  std::uint8_t bReserved[3];
  le32 dwReserved[4];
  std::uint8_t bBuffer[1];
};
static_assert(sizeof(SendCmdInParams) == 33);

struct DriverStatusBlock {  // DRIVERSTATUS
  std::uint8_t bDriverError;
  std::uint8_t bIDEError;
  std::uint8_t bReserved[2];
  le32 dwReserved[2];
};
static_assert(sizeof(DriverStatusBlock) == 12);

struct SendCmdOutHeader {  // SENDCMDOUTPARAMS before its data bytes
  le32 cBufferSize;
  DriverStatusBlock DriverStatus;
};
static_assert(sizeof(SendCmdOutHeader) == 16);
constexpr std::uint32_t kSendCmdOutSize = 16 + 512;

// The IDE pass-through buffer: registers, data length, then the data (dataSize + 12).
struct IdePassThroughHeader {
  IdeRegs Registers;
  le32 DataBufferSize;
};
static_assert(sizeof(IdePassThroughHeader) == 12);

struct DiskPerformance {  // DISK_PERFORMANCE
  lei64 BytesRead;
  lei64 BytesWritten;
  lei64 ReadTime;
  lei64 WriteTime;
  lei64 IdleTime;
  le32 ReadCount;
  le32 WriteCount;
  le32 QueueDepth;
  le32 SplitCount;
  lei64 QueryTime;
  le32 StorageDeviceNumber;
  le16 StorageManagerName[8];
  std::uint8_t Padding[4];
};
static_assert(sizeof(DiskPerformance) == 88);

struct StorageDeviceNumber {  // STORAGE_DEVICE_NUMBER
  le32 DeviceType;
  le32 DeviceNumber;
  le32 PartitionNumber;
};
static_assert(sizeof(StorageDeviceNumber) == 12);

struct VolumeBitmapHeader {  // VOLUME_BITMAP_BUFFER before its bitmap bytes
  lei64 StartingLcn;
  lei64 BitmapSize;
};
static_assert(sizeof(VolumeBitmapHeader) == 16);

struct NtfsVolumeData {  // NTFS_VOLUME_DATA_BUFFER
  lei64 VolumeSerialNumber;
  lei64 NumberSectors;
  lei64 TotalClusters;
  lei64 FreeClusters;
  lei64 TotalReserved;
  le32 BytesPerSector;
  le32 BytesPerCluster;
  le32 BytesPerFileRecordSegment;
  le32 ClustersPerFileRecordSegment;
  lei64 MftValidDataLength;
  lei64 MftStartLcn;
  lei64 Mft2StartLcn;
  lei64 MftZoneStart;
  lei64 MftZoneEnd;
};
static_assert(sizeof(NtfsVolumeData) == 96);

struct RetrievalPointersHeader {  // RETRIEVAL_POINTERS_BUFFER before its extents
  le32 ExtentCount;
  std::uint8_t Padding[4];
  lei64 StartingVcn;
};
static_assert(sizeof(RetrievalPointersHeader) == 16);

struct RetrievalExtent {
  lei64 NextVcn;
  lei64 Lcn;
};
static_assert(sizeof(RetrievalExtent) == 16);

// The answer of FSCTL_GET_RETRIEVAL_POINTER_BASE: where cluster 0 of the volume's cluster
// numbers lies, in 512-byte sectors from the volume's first byte (FAT: the data area).
struct RetrievalPointerBase {
  lei64 FileAreaOffset;
};
static_assert(sizeof(RetrievalPointerBase) == 8);

struct AddressMapHeader {
  le32 EntryCount;
  std::uint8_t Padding[4];
  lei64 StartingAddress;  // the first entry's address
};
static_assert(sizeof(AddressMapHeader) == 16);

// How a run of addresses keeps its bytes: copies at byte offsets of the volume's device.
enum AddressLayout : std::uint32_t {
  ADDRESS_LAYOUT_PLAIN = 1,       // one copy
  ADDRESS_LAYOUT_DUPLICATED = 2,  // two copies on the same device
  ADDRESS_LAYOUT_SPREAD = 3,      // striped or mirrored over devices: no copies given
};

struct AddressMapEntry {
  lei64 Address;  // the volume's address of the run's first byte
  lei64 Length;   // bytes
  le32 Layout;
  le32 CopyCount;
  lei64 Copy[2];  // the copies' byte offsets from the volume's first byte (CopyCount of them)
};
static_assert(sizeof(AddressMapEntry) == 40);

struct MoveFileData {  // MOVE_FILE_DATA as passed (the handle as a 64-bit number)
  le64 FileHandle;
  lei64 StartingVcn;
  lei64 StartingLcn;
  le32 ClusterCount;
  std::uint8_t Padding[4];
};
static_assert(sizeof(MoveFileData) == 32);

}  // namespace platform
