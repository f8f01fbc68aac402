"""The HMI interface events on the communication manager's TCP transport:
the wire tables (event id, service hash, method id, argument types), the
encoder and decoder of requests and events (little-endian int32 and int64,
one presence byte before every optional value, strings up to a terminating
zero, an int32 count before the elements of a list) and a framed connection
to the manager that answers its pings on a thread of its own. qrn-hmipeer
and qrn-hmi import it.
"""
import ast
import atexit
import collections
import errno
import os
import select
import socket
import struct
import threading
import time

# interface: (interface number, service hash)
INTERFACES = {
    'base': (0x027, 0xA63FF86F),
    'browser': (0x028, 0xA63FF86F),
    'player': (0x029, 0xA63FF86F),
    'tagging': (0x02B, 0xA63FF86F),
    'filebrowser': (0x019, 0x57F18C27),
    'picturestore': (0x03E, 0xA63FF7F2),
    'upnpbrowser': (0x0A0, 0x57F18C20),
    'upnpplayer': (0x0A1, 0x57F18C20),
}
TO_HMI = 0x800

# Field types: int, bool, int64, float, text, list:T (an optional list),
# rec:R (an optional record), R (a record in place).
RECORDS = {
    'DeviceInfo': ['int64', 'int', 'int', 'int'],
    'MediaInfo': ['int64', 'int64', 'int', 'text', 'text', 'text', 'int', 'rec:MediumFeatures'],
    'MediumFeatures': ['bool'] * 12,
    # kind, locator
    'ResourceLocator': ['int', 'text'],
    # letter, position
    'CharacterInfo': ['int', 'int'],
    # entry id, name, title, type, duration, flags, details
    'ListEntry': ['int64', 'text', 'text', 'int', 'int', 'int', 'rec:ListEntryDetails'],
    # album, album id, artist, artist id, cover art, four reserved values
    'ListEntryDetails': ['text', 'int64', 'text', 'int64', 'rec:ResourceLocator', 'int64', 'int', 'int', 'int'],
    # entry id, name, type, title, track number, track count, album, artist and
    # genre ids, album, artist, genre, year, comment, bit rate, sample rate,
    # info code, flags, chapter
    'EntryInfo': ['int64', 'text', 'int', 'text', 'int64', 'int64', 'int64', 'int64', 'int64',
                  'text', 'text', 'text', 'text', 'text', 'int64', 'int64', 'int', 'int', 'rec:ChapterInfo'],
    # chapter index, chapter count, two further values
    'ChapterInfo': ['int', 'int', 'int64', 'int64'],
    # mode, scope, group
    'PlaybackMode': ['int', 'int', 'int'],
    'Capabilities': ['bool'] * 24,
    'AudioStream': ['int'] * 5,
    'SearchListEntry': ['int64', 'int64', 'text', 'int', 'int'],
    'SearchListEntryExt': ['int64', 'int64', 'text', 'int', 'int64', 'text', 'int64', 'text', 'int',
                           'rec:ResourceLocator'],
    # mount point, folder names
    'Path': ['text', 'list:text'],
    # file id, selected, name, type, size
    'BrowsedFile': ['int64', 'bool', 'text', 'int', 'int64'],
    'BrowsedFileSet': ['rec:Path', 'list:rec:BrowsedFile'],
    # locator, value, floats, three texts
    'PreviewInfo': ['rec:ResourceLocator', 'int64', 'rec:FloatTriple', 'text', 'text', 'text'],
    'FloatTriple': ['float'] * 3,
    # two flags, six texts, an optional int64, two texts, two values, two
    # texts, a value
    'TagInformation': ['bool', 'bool'] + ['text'] * 6 + ['rec:int64', 'text', 'text', 'int', 'int',
                                                         'text', 'text', 'int'],
    # id, name (the resource URI), title, type, value, flags
    'upnp.ListEntry': ['text', 'text', 'text', 'int', 'int', 'int'],
    # name, renderer id, available
    'upnp.DeviceInfo': ['text', 'text', 'bool'],
    # entry id, name, type, title, track number, track count, album, artist,
    # genre, year, comment, bit rate, sample rate, info code, flags
    'upnp.EntryInfo': ['text', 'text', 'int', 'text', 'int64', 'int64', 'text', 'text', 'text', 'text', 'text',
                       'int64', 'int64', 'int', 'int'],
    # locator, two coordinates
    'GeoPicture': ['rec:ResourceLocator', 'float', 'float'],
    'PictureAttribute': ['text', 'text'],
}

REFRESH_REQUESTS = {
    'HMI_UPDATE_DATA': (0, ['list:int']),
    'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE': (3839, ['int']),
}
ERROR_EVENT = {'asyncException': (4095, ['int', 'text', 'int'])}

# interface: (requests, events to the HMI), each name: (method id, argument types)
METHODS = {
    'base': (
        dict(REFRESH_REQUESTS, **{
            'setPreferredLanguage': (1000, ['text']),
            'setParentalML': (1001, ['int']),
            'ejectMedium': (1002, ['int64', 'int64']),
            'requestResetFactorySettings': (1003, ['int']),
            'launchApp': (1004, ['int64', 'int64', 'text']),
            'profileChange': (1005, ['int']),
            'profileCopy': (1006, ['int', 'int']),
            'profileReset': (1007, ['int']),
            'profileResetAll': (1008, []),
        }),
        dict(ERROR_EVENT, **{
            'responseResetFactorySettings': (2000, ['int', 'bool']),
            'launchAppResult': (2001, ['int64', 'int64', 'text', 'bool']),
            'profileChanged': (2002, ['int', 'int']),
            'profileCopied': (2003, ['int', 'int', 'int']),
            'profileReset': (2004, ['int', 'int']),
            'profileResetAll': (2005, ['int']),
            'updateParentalML': (1, ['int', 'int']),
            'updatePreferredLanguage': (2, ['text', 'int']),
            'updateMediaList': (3, ['list:rec:MediaInfo', 'int']),
            'updateDeviceList': (4, ['list:rec:DeviceInfo', 'int']),
            'updateCustomerUpdate': (5, ['int', 'int']),
            'updateApplicationVersion': (7, ['text', 'int']),
            'updateMetadataDBVersion': (8, ['text', 'int']),
            'updateProfileState': (9, ['int', 'int', 'int']),
        }),
    ),
    'player': (
        dict(REFRESH_REQUESTS, **{
            'setPlaybackMode': (1000, ['int']),
            'setVideoNorm': (1001, ['int']),
            'setRating': (1002, ['int64', 'int']),
            'requestCoverArt': (1003, ['int64']),
            'requestFullyQualifiedName': (1004, ['int64']),
            'setEntry': (1005, ['int64', 'int']),
            'play': (1006, []),
            'resume': (1007, []),
            'pause': (1008, []),
            'stop': (1009, []),
            'seek': (1010, ['int', 'int']),
            'skip': (1011, ['int', 'int']),
            'setActiveMedia': (1012, ['int64', 'int64', 'int']),
            'requestPlayView': (1013, ['int64', 'int', 'int', 'int']),
            'executeMenuCmd': (1014, ['int']),
            'setVideoAngle': (1015, ['int']),
            'setAudioStream': (1016, ['int']),
            'setVideoFormat': (1017, ['int']),
            'setSubtitleLanguage': (1018, ['int']),
            'requestDetailInfo': (1019, ['int64']),
            'setPlaybackURL': (1020, ['text']),
            'setPlaySelection': (1021, ['int', 'int64', 'bool']),
            'setVideoRect': (1022, ['int'] * 8),
            'playSimilarEntry': (1023, ['int64', 'int']),
            'grantTempPMLRequest': (1024, []),
            'denyTempPMLRequest': (1025, []),
            'setPlaySelectionAB': (1026, ['int']),
            # there is no request 1027
            'requestTouchEvent': (1028, ['int', 'int', 'int']),
        }),
        dict(ERROR_EVENT, **{
            'indicationDvdEvent': (3000, ['int']),
            'tempPMLRequest': (3001, ['int']),
            'responseCmdBlocked': (3002, ['int']),
            'responseDetailInfo': (3003, ['rec:EntryInfo']),
            'responseCoverArt': (3004, ['int64', 'rec:ResourceLocator']),
            'responseRating': (2001, ['int64', 'int']),
            'responseFullyQualifiedName': (2002, ['int64', 'text']),
            'responsePlayView': (2004, ['list:rec:ListEntry', 'int', 'int', 'int']),
            'responseSetPlaySelection': (2005, ['int', 'int']),
            'responseSetPlaybackURL': (2006, ['text']),
            'responseSetVideoRect': (2007, ['int'] * 8),
            'responsePlaySimilarEntry': (2008, ['int64', 'bool']),
            'responseSetPlaySelectionAB': (2009, ['int', 'bool']),
            'updateVideoFormat': (1, ['int', 'int']),
            'updateVideoNorm': (2, ['int', 'int']),
            'updateCmdBlockingMask': (3, ['int', 'int']),
            'updateNumVideoAngles': (4, ['int', 'int']),
            'updatePlaybackModeList': (5, ['list:rec:PlaybackMode', 'int']),
            'updatePlaybackMode': (6, ['int', 'int']),
            'updatePlaybackState': (7, ['int', 'int']),
            'updateActiveMedia': (8, ['int64', 'int64', 'int', 'int', 'int']),
            'updatePlaybackFolder': (9, ['list:rec:ListEntry', 'int']),
            'updateCapabilities': (10, ['rec:Capabilities', 'int']),
            'updatePlayPosition': (11, ['int64', 'int', 'int', 'int']),
            'updatePlayViewSize': (12, ['int', 'int', 'int']),
            'updateActiveVideoAngle': (13, ['int', 'int']),
            'updateAudioStreamList': (14, ['list:rec:AudioStream', 'int']),
            'updateActiveAudioStream': (15, ['int', 'int']),
            'updateSubtitleList': (16, ['list:int', 'int']),
            'updateActiveSubtitle': (17, ['int', 'int']),
            'updatePlaybackContentFolder': (18, ['list:rec:ListEntry', 'int']),
        }),
    ),
    'browser': (
        dict(REFRESH_REQUESTS, **{
            'enableRecurseSubdirectories': (1000, ['bool']),
            'addSelection': (1001, ['bool', 'int', 'int64', 'int', 'bool']),
            'undoLastSelection': (1002, []),
            'resetSelection': (1003, []),
            'setContentFilter': (1004, ['int']),
            'setBrowseMode': (1005, ['int']),
            'setBrowseMedia': (1006, ['int64', 'int64']),
            'changeFolder': (1007, ['list:rec:ListEntry']),
            'requestList': (1008, ['int64', 'int', 'int', 'int']),
            'requestPickList': (1009, ['list:int64']),
            'activateSearchSpeller': (1010, []),
            'deactivateSearchSpeller': (1011, []),
            'requestSearchList': (1012, ['int64', 'int', 'int']),
            'setSearchString': (1013, ['text']),
            'resetSearchString': (1014, []),
            'selectSearchResult': (1015, ['int64']),
            'setSearchCriteria': (1016, ['int']),
            'requestSearchListExt': (1017, ['int64', 'int', 'int']),
            'requestFullyQualifiedName': (1018, ['int64']),
        }),
        dict(ERROR_EVENT, **{
            'responseList': (2000, ['list:rec:ListEntry', 'int']),
            'selectionResult': (2001, ['int', 'int', 'bool', 'int64', 'int64', 'int64', 'int64', 'int64']),
            'responsePickList': (2002, ['list:rec:ListEntry']),
            'responseSearchList': (2003, ['list:rec:SearchListEntry', 'int']),
            'responseSetSearchString': (2004, ['text', 'bool']),
            'responseSelectSearchResult': (2005, ['int64', 'int64', 'bool']),
            'responseSetSearchCriteria': (2006, ['int', 'bool']),
            'responseSearchListExt': (2007, ['list:rec:SearchListEntryExt', 'int']),
            'responseFullyQualifiedName': (2008, ['int64', 'text']),
            'updateBrowseMode': (1, ['int', 'int']),
            'updateContentFilter': (2, ['int', 'int']),
            'updateBrowseMedia': (3, ['int64', 'int64', 'int']),
            'updateBrowseFolder': (4, ['list:rec:ListEntry', 'int']),
            'updateListSize': (5, ['int', 'int', 'int']),
            'updateSearchSpellerState': (6, ['int', 'int']),
            'updateSearchSize': (7, ['int', 'int', 'int', 'int', 'int']),
            'updateAlphabeticalIndex': (8, ['list:rec:CharacterInfo', 'int']),
        }),
    ),
}

METHODS['tagging'] = (
    dict(REFRESH_REQUESTS, **{
        'tagSong': (1000, ['rec:TagInformation']),
        'tagAmbiguousSong': (1001, ['rec:TagInformation', 'rec:TagInformation']),
        'groupTags': (1002, ['int']),
    }),
    dict(ERROR_EVENT, **{
        'tagResult': (2000, ['int']),
        'groupTagsResult': (2001, ['int', 'int']),
        'updateCompatibleDevAvail': (1, ['int', 'int']),
    }),
)
METHODS['upnpbrowser'] = (
    dict(REFRESH_REQUESTS, **{
        'changeFolder': (1000, ['list:rec:upnp.ListEntry']),
        'requestList': (1001, ['text', 'int', 'int', 'int']),
    }),
    dict(ERROR_EVENT, **{
        'invalidBrowsePath': (3000, []),
        'responseList': (2000, ['list:rec:upnp.ListEntry', 'int']),
        'updateBrowseFolder': (1, ['list:rec:upnp.ListEntry', 'int']),
        'updateListSize': (2, ['int', 'int', 'int']),
    }),
)
METHODS['upnpplayer'] = (
    dict(REFRESH_REQUESTS, **{
        'pause': (1000, ['text']),
        'resume': (1001, ['text']),
        'setEntry': (1002, ['list:text', 'text', 'list:rec:upnp.ListEntry', 'int']),
        'setPlaybackMode': (1003, ['text', 'int']),
        'skip': (1004, ['text', 'int', 'int']),
        'seek': (1005, ['text', 'int', 'int']),
        'setVolume': (1006, ['text', 'int']),
        'increaseVolume': (1007, ['text']),
        'decreaseVolume': (1008, ['text']),
    }),
    dict(ERROR_EVENT, **{
        'updateDetailInfo': (1, ['text', 'rec:upnp.EntryInfo', 'rec:ResourceLocator', 'int']),
        'updateDeviceList': (2, ['list:rec:upnp.DeviceInfo', 'int']),
        'updatePlaybackMode': (3, ['text', 'int', 'int']),
        'updatePlaybackModeList': (4, ['text', 'list:rec:PlaybackMode', 'int']),
        'updatePlaybackState': (5, ['text', 'int', 'int']),
        'updatePlayPosition': (6, ['text', 'text', 'int', 'int', 'int']),
        'updateVolume': (7, ['text', 'int', 'int']),
    }),
)
# The file browser and the picture store have no attributes: no refreshes.
METHODS['filebrowser'] = (
    {
        'start': (1000, ['rec:Path']),
        'stop': (1001, ['int']),
        'getViewWindow': (1002, ['int', 'int', 'int']),
        'getSelectedFiles': (1003, ['int']),
        'setSelectionSingle': (1004, ['int', 'rec:BrowsedFile', 'bool']),
        'setSelection': (1005, ['int', 'int']),
        'changeFolder': (1006, ['int', 'rec:Path']),
        'setFileExtensionFilter': (1007, ['int', 'list:text']),
        'setFileTypeFilter': (1008, ['int', 'int']),
        'setLanguage': (1009, ['text']),
        'addSpellerChars': (1010, ['int', 'text']),
        'startSpeller': (1011, ['int', 'int']),
        'removeSpellerChar': (1012, ['int']),
        'stopSpeller': (1013, ['int']),
        'getResourceLocators': (1014, ['int', 'rec:BrowsedFileSet']),
        'getFileCount': (1015, ['int']),
        'getResourceLocatorWindow': (1016, ['int', 'int', 'int']),
        'setFileTypeActive': (1017, ['bool']),
        'getViewWindowFromFile': (1018, ['int', 'int', 'rec:BrowsedFile', 'int']),
        'getFileCountWithFileTypeFilter': (1019, ['int', 'int']),
        'validateSpellerChars': (1020, ['int', 'text']),
        'getViewWindowWithPreviews': (1021, ['int', 'int', 'int']),
        'deleteAllPreviewFiles': (1022, []),
        'createPreviewImage': (1023, ['rec:ResourceLocator', 'int', 'int']),
        'cancelPreviewCreation': (1024, []),
    },
    dict(ERROR_EVENT, **{
        'indicateSelectionResult': (3000, ['int', 'int', 'int']),
        'startResult': (2000, ['int', 'int', 'rec:Path']),
        'getViewWindowResult': (2001, ['int', 'int', 'int', 'rec:BrowsedFileSet', 'int']),
        'getSelectedFilesResult': (2002, ['int', 'int', 'int']),
        'changeFolderResult': (2003, ['int', 'int', 'rec:Path']),
        'spellerResult': (2004, ['int', 'int', 'text', 'text']),
        'getResourceLocatorsResult': (2005, ['int', 'int', 'list:rec:ResourceLocator']),
        'getFileCountResult': (2006, ['int', 'int', 'int']),
        'setFileExtensionFilterResult': (2007, ['int', 'int']),
        'setFileTypeFilterResult': (2008, ['int', 'int']),
        'getResourceLocatorWindowResult': (2009, ['int', 'int', 'int', 'list:rec:ResourceLocator', 'int']),
        'setLanguageResult': (2010, ['int', 'text']),
        'setFileTypeActiveResult': (2011, ['int']),
        'getFileCountWithFileTypeFilterResult': (2012, ['int', 'int', 'int', 'int']),
        'validateSpellerCharsResult': (2013, ['int', 'int', 'text', 'text']),
        'getViewWindowWithPreviewsResult': (2014, ['int', 'int', 'int', 'rec:BrowsedFileSet',
                                                   'list:rec:PreviewInfo', 'int']),
        'createPreviewImageResult': (2015, ['rec:ResourceLocator', 'rec:ResourceLocator', 'int']),
        'cancelPreviewCreationResult': (2016, ['int']),
    }),
)
_RL, _RLS = 'rec:ResourceLocator', 'list:rec:ResourceLocator'
METHODS['picturestore'] = (
    {
        'importPicture': (1000, ['int', _RL, 'bool']),
        'pictureExists': (1001, [_RL]),
        'increaseRefCounter': (1002, [_RL, 'int']),
        'decreaseRefCounter': (1003, [_RL, 'int']),
        'setConfig': (1004, ['int'] * 4),
        'getFreeSlots': (1005, ['int']),
        'getReferences': (1006, [_RL]),
        'deleteAllPictures': (1007, ['int', 'bool']),
        'deletePicturesFromContext': (1008, ['int', _RLS, 'bool']),
        'deletePictures': (1009, [_RLS, 'bool']),
        'getLRUPictures': (1010, ['int', 'bool', 'int']),
        'listInAllContexts': (1011, ['int', 'int']),
        'listInContext': (1012, ['int', 'int', 'int']),
        'getPictureAttributes': (1013, [_RL]),
        'cloneFilterSet': (1014, ['int']),
        'createFilterSet': (1015, []),
        'deleteFilterSet': (1016, ['int']),
        'deletePicturesWithFilterSet': (1017, ['int', 'int', 'bool']),
        'getAvailableMonths': (1018, ['int', 'int', 'int']),
        'getAvailableYears': (1019, ['int', 'int']),
        'getRectanglePicturesGrid': (1020, ['int', 'int', 'float', 'float', 'float', 'float', 'int', 'int', 'int']),
        'importPictureFromSource': (1021, ['int', _RL, 'bool', 'int', 'text']),
        'listInContextWithFilter': (1022, ['int'] * 4),
        'setConfigWithFileType': (1023, ['int'] * 5),
        'setFilterGeoArea': (1024, ['int', 'float', 'float', 'float', 'float']),
        'setFilterImportSource': (1025, ['int', 'int']),
        'setFilterTimeInterval': (1026, ['int', 'int', 'int64', 'int64']),
        'resetToFactorySettings': (1027, []),
        'getAvailableFolders': (1028, ['int']),
        'setFilterFolderName': (1029, ['int', 'text']),
        'countPicturesInContext': (1030, ['int', 'int']),
        'listInContextWithFilterSortDist': (1031, ['int', 'int', 'int', 'int', 'float', 'float']),
    },
    dict(ERROR_EVENT, **{
        'invalidData': (3000, ['list:int', 'int']),
        'importPictureResult': (2000, ['int', _RL, _RL, 'int']),
        'pictureExists': (2001, [_RL, 'bool']),
        'freeSlots': (2002, ['int', 'int']),
        'getReferencesResult': (2003, [_RL, 'list:int']),
        'deletedPictures': (2004, [_RLS]),
        'responseLRUPictures': (2005, ['int', _RLS]),
        'listResult': (2006, [_RLS, 'int']),
        'listForContextResult': (2007, ['int', _RLS, 'int']),
        'getPictureAttributesResult': (2008, [_RL, 'list:rec:PictureAttribute', 'int']),
        'listForContextWithFilterResult': (2009, ['int', _RLS, 'int']),
        'importPictureFromSourceResult': (2010, ['int', _RL, _RL, 'int']),
        'getRectanglePicturesGridResult': (2011, ['list:rec:GeoPicture']),
        'getAvailableYearsResult': (2012, ['list:int']),
        'getAvailableMonthsResult': (2013, ['list:int']),
        'createFilterSetResult': (2014, ['int']),
        'cloneFilterSetResult': (2015, ['int', 'int']),
        'resetToFactorySettingsResult': (2016, ['int']),
        'getAvailableFoldersResult': (2017, ['int', 'list:text']),
        'countPicturesInContextResult': (2018, ['int', 'int', 'int']),
        'listForContextWithFilterSortDistResult': (2019, ['int', _RLS, 'int', 'float', 'float']),
    }),
)

ADMIN_SUBSCRIBE = 0x01000001
ADMIN_REGISTER_NAME = 0x01000005
ADMIN_PING = 0x01000009
ADMIN_PING_ANSWER = 0x0100000A


class WireError(Exception):
    pass


def encode_value(kind, value):
    if kind.startswith('list:'):
        if value is None:
            return b'\x00'
        element = kind[5:]
        return b'\x01' + struct.pack('<I', len(value)) + b''.join(encode_value(element, v) for v in value)
    if kind.startswith('rec:'):
        if value is None:
            return b'\x00'
        return b'\x01' + encode_value(kind[4:], value)
    if kind in RECORDS:
        fields = RECORDS[kind]
        if len(value) != len(fields):
            raise WireError('%s takes %d fields' % (kind, len(fields)))
        return b''.join(encode_value(k, v) for k, v in zip(fields, value))
    if kind == 'int':
        return struct.pack('<I', value & 0xFFFFFFFF)
    if kind == 'bool':
        return struct.pack('<I', 1 if value else 0)
    if kind == 'int64':
        return struct.pack('<Q', value & 0xFFFFFFFFFFFFFFFF)
    if kind == 'float':
        return struct.pack('<f', value)
    if kind == 'text':
        if value is None:
            return b'\x00'
        return b'\x01' + value.encode('utf-8').split(b'\x00')[0] + b'\x00'
    raise WireError('unknown field type ' + kind)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, count):
        if self.pos + count > len(self.data):
            raise WireError('short event: %d bytes wanted at %d of %d' % (count, self.pos, len(self.data)))
        chunk = self.data[self.pos:self.pos + count]
        self.pos += count
        return chunk

    def value(self, kind):
        if kind.startswith('list:'):
            if self.take(1)[0] == 0:
                return None
            count = struct.unpack('<I', self.take(4))[0]
            if count > len(self.data) - self.pos:
                raise WireError('list of %d elements cannot fit' % count)
            return [self.value(kind[5:]) for _ in range(count)]
        if kind.startswith('rec:'):
            return self.value(kind[4:]) if self.take(1)[0] else None
        if kind in RECORDS:
            return tuple(self.value(k) for k in RECORDS[kind])
        if kind == 'int':
            return struct.unpack('<i', self.take(4))[0]
        if kind == 'bool':
            return struct.unpack('<i', self.take(4))[0] != 0
        if kind == 'int64':
            return struct.unpack('<q', self.take(8))[0]
        if kind == 'float':
            return struct.unpack('<f', self.take(4))[0]
        if kind == 'text':
            if self.take(1)[0] == 0:
                return None
            end = self.data.find(b'\x00', self.pos)
            if end < 0:
                raise WireError('text without its terminating zero')
            text = self.data[self.pos:end].decode('utf-8', 'replace')
            self.pos = end + 1
            return text
        raise WireError('unknown field type ' + kind)


def parse_call(text):
    try:
        node = ast.parse(text.strip(), mode='eval').body
    except SyntaxError as e:
        raise WireError('not a call: %s (%s)' % (text, e))
    if not isinstance(node, ast.Call) or not isinstance(node.func, ast.Name):
        raise WireError('not a call: ' + text)
    args = [ast.literal_eval(a) for a in node.args]
    options = {k.arg: ast.literal_eval(k.value) for k in node.keywords}
    return node.func.id, args, options


def encode_call(text, to_hmi, default_interface='base'):
    """Returns (event id, interface, payload) of a call."""
    name, args, options = parse_call(text)
    interface = options.get('_interface', default_interface)
    if interface not in INTERFACES:
        raise WireError('unknown interface ' + interface)
    hash_value = INTERFACES[interface][1]
    requests, events = METHODS.get(interface, ({}, ERROR_EVENT))
    table = events if to_hmi else requests
    if name not in table:
        raise WireError('%s has no %s %s' % (interface, 'event' if to_hmi else 'request', name))
    method, kinds = table[name]
    if len(args) != len(kinds):
        raise WireError('%s takes %d arguments' % (name, len(kinds)))
    event_id = event_id_of(interface, to_hmi, options.get('_instance', 0))
    payload = struct.pack('<III', event_id, options.get('_hash', hash_value) & 0xFFFFFFFF, method)
    payload += b''.join(encode_value(k, v) for k, v in zip(kinds, args))
    cut = options.get('_cut', 0)
    if cut:
        payload = payload[:-cut]
    return event_id, interface, payload


def decode_parts(payload):
    """An event to the HMI as (interface, instance, method name, values)."""
    reader = Reader(payload)
    event_id, hash_value, method = struct.unpack('<IIi', reader.take(12))
    number = (event_id >> 12) & 0xFFF
    interface = next((n for n, (num, _) in INTERFACES.items() if num == number), None)
    if interface is None or not event_id & TO_HMI:
        raise WireError('not an event to the HMI: 0x%08x' % event_id)
    if hash_value != INTERFACES[interface][1]:
        raise WireError('wrong service hash 0x%08x' % hash_value)
    events = METHODS.get(interface, ({}, ERROR_EVENT))[1]
    found = next(((n, k) for n, (m, k) in events.items() if m == method), None)
    if found is None:
        raise WireError('unknown method %d of %s' % (method, interface))
    name, kinds = found
    values = [reader.value(k) for k in kinds]
    if reader.pos != len(payload):
        raise WireError('%d bytes left after %s' % (len(payload) - reader.pos, name))
    return interface, event_id & 0xFF, name, values


def decode_event(payload):
    """An event to the HMI as a call text."""
    _, _, name, values = decode_parts(payload)
    return '%s(%s)' % (name, ', '.join(repr(v) for v in values))


def event_id_of(interface, to_hmi, instance=0):
    """The event id of an interface's requests or its events to the HMI."""
    return 0x02000000 | (INTERFACES[interface][0] << 12) | (TO_HMI if to_hmi else 0) | instance


def read_value(kind, data):
    """One value of a field type that fills the bytes exactly, as a literal."""
    reader = Reader(data)
    value = reader.value(kind)
    if reader.pos != len(data):
        raise WireError('%d bytes left after %s' % (len(data) - reader.pos, kind))
    return repr(value)


def frame(payload):
    return struct.pack('<I', len(payload)) + payload


def failed(error):
    """The WireError of a socket error on the manager's connection."""
    return WireError('the connection to the manager failed: %s' % (error.strerror or error))


# Seconds a send that found the connection ended waits for the reader
# thread to tell how it ended.
READER_END_WAIT = 1


class Connection:
    """A framed connection to the manager. A thread of its own reads the
    socket all along: it answers each ping at once and keeps the other
    payloads for receive, so that a program held up elsewhere (writing to a
    pipe that its reader empties slowly) still answers the manager's pings
    and is not dropped. A failure of the socket once it is connected (the
    manager resets or closes it, as at its client limit) is a WireError, as
    a connection the manager closed in order is."""

    def __init__(self, address, timeout=10):
        host, port = address.rsplit(':', 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        # One frame at a time on the socket: the reader thread sends the
        # ping answers.
        self.sending = threading.Lock()
        # The payloads read and not yet received, then the WireError that
        # ended the connection; the semaphore counts them, and its
        # descriptor is readable while it is not zero (fileno).
        self.payloads = collections.deque()
        self.count = os.eventfd(0, os.EFD_SEMAPHORE | os.EFD_CLOEXEC)
        # The WireError that ended the connection, once the reader met it.
        self.ended = None
        self.reader = threading.Thread(target=self.read, name='hmiwire-reader', daemon=True)
        self.reader.start()
        atexit.register(self.close)

    def close(self):
        """Ends the connection in order (at the latest when the program
        exits): the manager reads its end before the close of a socket with
        events still unread resets it, and logs that the client left."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def fileno(self):
        """A descriptor that polls readable while a payload waits."""
        return self.count

    def send(self, *payloads):
        """Sends the payloads, framed, in one piece. A send that finds the
        connection ended already (EPIPE: the reader thread took the
        manager's reset or close first) fails with the reader's account of
        how it ended, "Connection reset by peer" at the manager's client
        limit, not with "Broken pipe"."""
        data = b''.join(frame(p) for p in payloads)
        with self.sending:
            try:
                self.sock.sendall(data)
                return
            except OSError as e:
                error = e
        if error.errno == errno.EPIPE and threading.current_thread() is not self.reader:
            # The socket's end reaches the reader at once.
            self.reader.join(READER_END_WAIT)
            if self.ended is not None:
                raise self.ended
        raise failed(error)

    def receive(self, deadline):
        """The next payload that is not a ping, or None at the deadline."""
        ready, _, _ = select.select([self.count], [], [], max(deadline - time.monotonic(), 0))
        if not ready:
            return None
        os.eventfd_read(self.count)
        payload = self.payloads.popleft()
        if isinstance(payload, WireError):
            # The end stays for every later receive.
            self.keep(payload, first=True)
            raise payload
        return payload

    def keep(self, item, first=False):
        if first:
            self.payloads.appendleft(item)
        else:
            self.payloads.append(item)
        os.eventfd_write(self.count, 1)

    def read(self):
        """The reader thread: cuts the stream into payloads until it ends."""
        pending = b''
        try:
            while True:
                try:
                    chunk = self.sock.recv(65536)
                except socket.timeout:
                    # The socket's timeout bounds the sends; a silent
                    # manager is no failure.
                    continue
                except OSError as e:
                    raise failed(e)
                if not chunk:
                    raise WireError('the manager closed the connection')
                pending += chunk
                start = 0
                while len(pending) - start >= 4:
                    length = struct.unpack_from('<I', pending, start)[0]
                    if len(pending) - start < 4 + length:
                        break
                    payload = pending[start + 4:start + 4 + length]
                    start += 4 + length
                    event_id = struct.unpack('<I', payload[:4])[0] if len(payload) >= 4 else 0
                    if event_id == ADMIN_PING:
                        counter = struct.unpack('<i', payload[4:8])[0]
                        self.send(struct.pack('<Ii', ADMIN_PING_ANSWER, counter + 1))
                    else:
                        self.keep(payload)
                pending = pending[start:]
        except WireError as e:
            self.ended = e
            self.keep(e)

    def subscribe(self, name, event_ids, deadline):
        """Registers NAME, subscribes the event ids and waits until the
        subscriptions are in force: the manager handles one client's messages
        in order, so once a probe event sent after them comes back, they
        hold. False when the probe did not come back by the deadline."""
        probe = 0x7E000000 | (os.getpid() & 0xFFFF)
        self.send(struct.pack('<I', ADMIN_REGISTER_NAME) + name.encode() + b'\x00')
        ids = list(event_ids) + [probe]
        self.send(struct.pack('<I', ADMIN_SUBSCRIBE) + b'foo\x00' + struct.pack('<I', len(ids)) +
                  b''.join(struct.pack('<I', x) for x in ids))
        self.send(struct.pack('<Ii', probe, 0))
        while True:
            payload = self.receive(deadline)
            if payload is None:
                return False
            if struct.unpack('<I', payload[:4])[0] == probe:
                return True
