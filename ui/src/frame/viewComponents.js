// The component of each view id.
import HomeView from '../views/HomeView.vue';
import CleanupView from '../views/CleanupView.vue';
import LargeFilesView from '../views/LargeFilesView.vue';
import DiskUsageView from '../views/DiskUsageView.vue';
import DuplicatesView from '../views/DuplicatesView.vue';
import SoftwareView from '../views/SoftwareView.vue';
import StartupView from '../views/StartupView.vue';
import SettingsView from '../views/SettingsView.vue';
import LoginView from '../views/LoginView.vue';

export const viewComponents = {
  home: HomeView,
  cleanup: CleanupView,
  'large-files': LargeFilesView,
  'disk-usage': DiskUsageView,
  duplicates: DuplicatesView,
  software: SoftwareView,
  startup: StartupView,
  settings: SettingsView,
};

// The login view in its compact form, shown inside the login dialog.
export const loginComponent = LoginView;
