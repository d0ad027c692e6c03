<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The English texts that differ from the source texts; merged over the
     catalogue that lupdate collects from the sources at every build. -->
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>MWSystemTray</name>
    <message>
        <source>mwsystray.status.paused</source>
        <translation>Paused by user</translation>
    </message>
    <message>
        <source>mwsystray.status.startup</source>
        <translation>Starting...</translation>
    </message>
    <message>
        <source>mwsystray.status.disconnected</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>All is good :)</source>
        <translation>Up to date</translation>
    </message>
    <message>
        <source>Synching</source>
        <translation>Synching...</translation>
    </message>
    <message>
        <source>mwsystray.disconnect</source>
        <translation>Pause synchronization</translation>
    </message>
    <message>
        <source>mwsystray.connect</source>
        <translation>Continue synchronization</translation>
    </message>
    <message>
        <source>mwsystray.connection.connected.unlimited</source>
        <translation>Unlimited account</translation>
    </message>
    <message>
        <source>mwsystray.connection.connected.unlimited.used.mb_%1</source>
        <translation>Unlimited account (%1 MB used)</translation>
    </message>
    <message>
        <source>mwsystray.connection.connected.unlimited.used.gb_%1</source>
        <translation>Unlimited account (%1 GB used)</translation>
    </message>
    <message>
        <source>mwsystray.connection.connected.limited_%1</source>
        <translation>%1 GB account</translation>
    </message>
    <message>
        <source>mwsystray.connection.connected.limited.used_%1_%2</source>
        <translation>%1 GB account (%2% used)</translation>
    </message>
    <message>
        <source>1 file has not been properly uploaded. Retrying</source>
        <translation>1 file has not been properly uploaded. Retrying soon</translation>
    </message>
    <message>
        <source>%1 files have not been properly uploaded. Retrying</source>
        <translation>%1 files have not been properly uploaded. Retrying soon</translation>
    </message>
    <message>
        <source>1 folder has not been properly deleted. Retrying</source>
        <translation>1 folder has not been properly deleted. Retrying soon</translation>
    </message>
    <message>
        <source>%1 folders have not been properly deleted. Retrying</source>
        <translation>%1 folders have not been properly deleted. Retrying soon</translation>
    </message>
    <message>
        <source>1 file has not been properly deleted. Retrying</source>
        <translation>1 file has not been properly deleted. Retrying soon</translation>
    </message>
    <message>
        <source>%1 files have not been properly deleted. Retrying</source>
        <translation>%1 files have not been properly deleted. Retrying soon</translation>
    </message>
    <message>
        <source>%1 files/folders have not been properly deleted. Retrying</source>
        <translation>%1 files/folders have not been properly deleted. Retrying soon</translation>
    </message>
    <message>
        <source>Patching client...</source>
        <translation>Upgrading application...</translation>
    </message>
    <message>
        <source>Performing maintannce...</source>
        <translation>Performing maintenance...</translation>
    </message>
    <message>
        <source>Open %1 folder...</source>
        <translation>%1 Sync Folder...</translation>
    </message>
    <message>
        <source>Open %1 website...</source>
        <translation>Visit %1 website...</translation>
    </message>
    <message>
        <source>Share folder...</source>
        <translation>Share a folder...</translation>
    </message>
    <message>
        <source>mwsystray.support</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>mwsystray.about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>mwsystray.quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>mwsysttray.UpgradeAccount</source>
        <translation>Upgrade account...</translation>
    </message>
    <message>
        <source>mwsystray.facebookLink</source>
        <translation>Follow us on Facebook...</translation>
    </message>
    <message>
        <source>mwsystray.support.faq</source>
        <translation>Frequently Asked Questions...</translation>
    </message>
    <message>
        <source>mwsystray.support.forum</source>
        <translation>Customer Forum...</translation>
    </message>
    <message>
        <source>mwsystray.support.weblink</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Quitting... Please wait</source>
        <translation>Shutting down. Please wait...</translation>
    </message>
    <message>
        <source>You can only share subfolders of your %1 folder</source>
        <translation>You can only share subfolders of your %1 folder.</translation>
    </message>
</context>
<context>
    <name>DownloadModel</name>
    <message>
        <source>State</source>
        <translation>Status</translation>
    </message>
</context>
<context>
    <name>MountpointCreateDialog</name>
    <message>
        <source>You need to chose another name for the backupfolder</source>
        <translation>You need to chose a different name for the backupfolder</translation>
    </message>
    <message>
        <source>Try name</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>MountpointManager</name>
    <message>
        <source>The name of the folder added cannot be longer then 64 characters</source>
        <translation>The name of the folder cannot be longer then 64 characters</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>no files</source>
        <translation>No files</translation>
    </message>
    <message>
        <source>Show crash reporter</source>
        <translation>Upload diagnostics information</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Filepath</translation>
    </message>
    <message>
        <source>Invalid character in filename</source>
        <translation>invalid character in filename</translation>
    </message>
</context>
<context>
    <name>mwFolderDelegate</name>
    <message numerus="yes">
        <source>Uploaded %1 / %2 files</source>
        <translation>
            <numerusform>Uploaded %1 / %2 file</numerusform>
            <numerusform>Uploaded %1 / %2 files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n errors</source>
        <translation>
            <numerusform>%n error</numerusform>
            <numerusform>%n errors</numerusform>
        </translation>
    </message>
    <message>
        <source>Suspended backup</source>
        <translation>Suspended</translation>
    </message>
    <message>
        <source>Next backup @ %1 :: %2</source>
        <translation>Next backup @ %1 : %2</translation>
    </message>
    <message>
        <source>( rightclick to view )</source>
        <translation>(rightclick to view)</translation>
    </message>
</context>
<context>
    <name>StartupWindow</name>
    <message>
        <source>Patching client</source>
        <translation>Upgrading application...</translation>
    </message>
    <message>
        <source>This may take up to an hour depending on the size of your backup</source>
        <translation>This may take a long time depending on the size of your backup</translation>
    </message>
    <message>
        <source>%1 was started as paused</source>
        <translation>%1 was started in paused mode</translation>
    </message>
    <message>
        <source>Downloading new version of %1. please wait</source>
        <translation>Downloading the latest version of %1. Please wait...</translation>
    </message>
</context>
<context>
    <name>UploadModel</name>
    <message>
        <source>State</source>
        <translation>Status</translation>
    </message>
</context>
<context>
    <name>searchButton</name>
    <message>
        <source>Searching error...</source>
        <translation>Error...</translation>
    </message>
</context>
<context>
    <name>errorstation</name>
    <message>
        <source>The device has been deleted. 

In order to continue operation the application configuration needs to be reset</source>
        <translation>The device has been deleted on the server.

In order to continue operation the application configuration needs to be reset.</translation>
    </message>
</context>
<context>
    <name>mwFileDetailDialog</name>
    <message>
        <source>Toggle Full Screen</source>
        <translation>Full Screen</translation>
    </message>
</context>
<context>
    <name>MFullScreenImageViewer</name>
    <message>
        <source>Exit fullscreen</source>
        <translation>Exit full screen</translation>
    </message>
</context>
<context>
    <name>mwDownloadWizardContinue</name>
    <message>
        <source>Start download</source>
        <translation>Start Download</translation>
    </message>
    <message>
        <source>Waiting for server</source>
        <translation>Waiting for the server</translation>
    </message>
    <message>
        <source>Preparing download</source>
        <translation>Preparing...</translation>
    </message>
    <message numerus="yes">
        <source>Processing... %n files %1 sofar</source>
        <translation>
            <numerusform>%n file - %1</numerusform>
            <numerusform>%n files - %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files - %1</source>
        <translation>
            <numerusform>%n file - %1</numerusform>
            <numerusform>%n files - %1</numerusform>
        </translation>
    </message>
    <message>
        <source>Ready to download!</source>
        <translation>Ready To Download!</translation>
    </message>
    <message>
        <source>Calculating avaliable space...</source>
        <translation>Checking disk space...</translation>
    </message>
    <message>
        <source>Space avaliable at chosen location %1 GB</source>
        <translation>%1 GB available in the local folder</translation>
    </message>
    <message>
        <source>Cannot download into sync folder</source>
        <translation>Cannot select sync folder as download destination.</translation>
    </message>
    <message>
        <source>The location does not exist. Cannot calculate avaliable space...</source>
        <translation>Folder does not exist.</translation>
    </message>
    <message>
        <source>Choose a folder to save the download in</source>
        <translation>Choose download location</translation>
    </message>
</context>
<context>
    <name>NotificationTranslator</name>
    <message>
        <source>syncsync.notification.change.title</source>
        <translation>Sync folder updated</translation>
    </message>
    <message>
        <source>sync.notification.change.title</source>
        <translation>Sync folder updated</translation>
    </message>
    <message>
        <source>backup.notification.title</source>
        <translation>Backup complete</translation>
    </message>
    <message>
        <source>sync.notification.shared.title</source>
        <translation>Shared folder</translation>
    </message>
    <message>
        <source>sync.notification.downloaded.file</source>
        <translation>1 file downloaded.</translation>
    </message>
    <message>
        <source>sync.notification.downloaded.files.%1</source>
        <translation>%1 files downloaded.</translation>
    </message>
    <message>
        <source>sync.notification.deleted.file</source>
        <translation>1 file deleted.</translation>
    </message>
    <message>
        <source>sync.notification.deleted.files.%1</source>
        <translation>%1 files deleted.</translation>
    </message>
    <message>
        <source>sync.notification.uploaded.file</source>
        <translation>1 file uploaded.</translation>
    </message>
    <message>
        <source>sync.notification.uploaded.files.%1</source>
        <translation>%1 files uploaded.</translation>
    </message>
    <message>
        <source>backup.notification.uploaded.file</source>
        <translation>1 file was uploaded.</translation>
    </message>
    <message>
        <source>backup.notification.uploaded.files.%1</source>
        <translation>%1 files were uploaded.</translation>
    </message>
    <message>
        <source>sync.notification.shared.someonejoinedfolder.folder.%1.user.%2</source>
        <translation>%2 joined the &apos;%1&apos; folder.</translation>
    </message>
    <message>
        <source>sync.notification.shared.someoneleftfolder.folder.%1.user.%2</source>
        <translation>%2 left the &apos;%1&apos; folder.</translation>
    </message>
    <message>
        <source>sync.notification.shared.unshared.folder.%1</source>
        <translation>The &apos;%1&apos; folder is no longer shared.</translation>
    </message>
    <message>
        <source>sync.notification.shared.receivedinvite.folder.%1.user.%2</source>
        <translation>%2 has invited you to share a folder called &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>sync.notification.shared.joinedfolder.folder.%1</source>
        <translation>You are now sharing the &apos;%1&apos; folder.</translation>
    </message>
    <message>
        <source>sync.notification.shared.leftfolder.folder.%1</source>
        <translation>You are no longer sharing the &apos;%1&apos; folder.</translation>
    </message>
    <message>
        <source>sync.notification.shared.takenfolder.folder.%1</source>
        <translation>The &apos;%1&apos; folder is no longer shared with you. Your changes that were not uploaded stay on this computer, in the &apos;%1 (no longer shared)&apos; folder.</translation>
    </message>
</context>
<context>
    <name>MSharedFileDialog</name>
    <message>
        <source>Public url</source>
        <translation>Public URL</translation>
    </message>
    <message>
        <source>Loading url...</source>
        <translation>Loading URL</translation>
    </message>
    <message>
        <source>Copy url</source>
        <translation>Copy URL</translation>
    </message>
    <message>
        <source>An error occurred when attempting to create a public url. Please try again </source>
        <translation>An error occured</translation>
    </message>
</context>
<context>
    <name>mwGui</name>
    <message numerus="yes">
        <source>Uploaded :: %1/%2 files %3/%4</source>
        <translation>
            <numerusform>Uploaded  ::  %1/%2 file %3/%4</numerusform>
            <numerusform>Uploaded  ::  %1/%2 files %3/%4</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Downloaded :: %1/%2 files %3/%4</source>
        <translation>
            <numerusform>Downloaded  ::  %1/%2 file | %3/%4</numerusform>
            <numerusform>Downloaded  ::  %1/%2 files | %3/%4</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files could not be uploaded.

Upgrade your account to complete backup.</source>
        <translation>
            <numerusform>%n file could not be uploaded.

Upgrade your account to complete backup.</numerusform>
            <numerusform>%n files could not be uploaded.

Upgrade your account to complete backup.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Download the %n files and/or folders you have selected</source>
        <translation>
            <numerusform>Download the %n file or folder you have selected</numerusform>
            <numerusform>Download the %n files and/or folders you have selected</numerusform>
        </translation>
    </message>
    <message>
        <source>Start download</source>
        <translation>Start Download</translation>
    </message>
    <message>
        <source>Launch %1 at startup</source>
        <translation>Launch %1 when the computer starts</translation>
    </message>
    <message>
        <source>Resume %1...</source>
        <translation>Resume %1</translation>
    </message>
    <message>
        <source>Use windows desktop scaling</source>
        <translation>Use desktop scaling</translation>
    </message>
    <message>
        <source>View detailed file information</source>
        <translation>File Information</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Select All</translation>
    </message>
</context>
<context>
    <name>mwSettingsPage</name>
    <message>
        <source>Language: </source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>At startup: </source>
        <translation>At startup:</translation>
    </message>
    <message>
        <source>Hidden files: </source>
        <translation>Hidden files:</translation>
    </message>
    <message>
        <source>Notify using growl</source>
        <translation>Use desktop notifications</translation>
    </message>
    <message>
        <source>Describe transfer rate using: </source>
        <translation>Describe transfer rate using:</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Other settings</translation>
    </message>
    <message>
        <source>Backup schedule</source>
        <translation>Schedule</translation>
    </message>
    <message>
        <source>Scheduled Backup Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Run your backup on:</source>
        <translation>Run Backup:</translation>
    </message>
    <message>
        <source>Backup time:</source>
        <translation>Start (hh:mm):</translation>
    </message>
    <message>
        <source>hours</source>
        <translation>(hh:mm)</translation>
    </message>
    <message>
        <source>Cancel changes</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Automatic continuous  backup (default)</source>
        <translation>Automagic Backup</translation>
    </message>
    <message>
        <source>Use automatic proxy settings (recommended)</source>
        <translation>Use automatic proxy settings (Recommended)</translation>
    </message>
    <message>
        <source>Host:</source>
        <translation>Hostname:</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>port:</translation>
    </message>
    <message>
        <source>SyncTabText</source>
        <translation>Sync</translation>
    </message>
</context>
<context>
    <name>BackupManager</name>
    <message numerus="yes">
        <source>%n files %1</source>
        <translation>
            <numerusform>%n file %1</numerusform>
            <numerusform>%n files %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 was downloaded</source>
        <translation>
            <numerusform>%1 was downloaded</numerusform>
            <numerusform>%1 were downloaded</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1 was downloaded, but there were errors. %2 errors</source>
        <translation>
            <numerusform>%1 was downloaded, but there were %2 errors</numerusform>
            <numerusform>%1 were downloaded, but there were %2 errors</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ScanManagerWorker</name>
    <message numerus="yes">
        <source>%n name(s) in this folder could not be backed up (not valid UTF-8, or the same name twice in two Unicode forms): %1</source>
        <translation>
            <numerusform>%n name in this folder could not be backed up (not valid UTF-8, or the same name twice in two Unicode forms): %1</numerusform>
            <numerusform>%n names in this folder could not be backed up (not valid UTF-8, or the same name twice in two Unicode forms): %1</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SyncQuestions</name>
    <message numerus="yes">
        <source>%n of the %1 files in your sync folder are missing on this computer.</source>
        <translation>
            <numerusform>%n of the %1 files in your sync folder is missing on this computer.</numerusform>
            <numerusform>%n of the %1 files in your sync folder are missing on this computer.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The service no longer lists %n of the %1 files in your sync folder.</source>
        <translation>
            <numerusform>The service no longer lists one of the %1 files in your sync folder.</numerusform>
            <numerusform>The service no longer lists %n of the %1 files in your sync folder.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Deleting the %n file(s) at the service as well.</source>
        <translation>
            <numerusform>Deleting the file at the service as well.</numerusform>
            <numerusform>Deleting the %n files at the service as well.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Downloading the %n missing file(s) again.</source>
        <translation>
            <numerusform>Downloading the missing file again.</numerusform>
            <numerusform>Downloading the %n missing files again.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Moving the %n file(s) to the trash.</source>
        <translation>
            <numerusform>Moving the file to the trash.</numerusform>
            <numerusform>Moving the %n files to the trash.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Uploading the %n file(s) again.</source>
        <translation>
            <numerusform>Uploading the file again.</numerusform>
            <numerusform>Uploading the %n files again.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Its %n file(s) are kept at the service until the folder is back. If the folder is gone for good, say so, and its files are deleted at the service as well.</source>
        <translation>
            <numerusform>Its %n file is kept at the service until the folder is back. If the folder is gone for good, say so, and the file is deleted at the service as well.</numerusform>
            <numerusform>Its %n files are kept at the service until the folder is back. If the folder is gone for good, say so, and its files are deleted at the service as well.</numerusform>
        </translation>
    </message>
</context>
</TS>
