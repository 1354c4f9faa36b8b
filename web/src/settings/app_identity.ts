// Constants of the interface: its names and the keys it keeps in the web view's storage.

export const AppIdentity = {
  englishName: 'Kestrova',
  chineseName: '檢單匣',
  slug: 'tallmarsh',
  storageKeys: {
    settings: 'tallmarsh-settings',
    legacySettings: 'morrow-lux-settings',
    recentPhotos: 'tallmarsh_recent_photos',
    legacyRecentPhotos: 'lumivane_recent_photos',
    selectedLogo: 'tallmarsh_selected_logo_id',
    legacySelectedLogo: 'lumivane_selected_logo_id',
  },
  lastAutomaticUpdateCheckKey: 'tallmarsh.update.lastAutomaticCheck',
} as const;

// The remote batch service. Its host is a deployment setting; the path is the service's.
export const BUILT_IN_UPLOAD_BASE_URL = 'https://batch.tallmarsh.app/zh_tw/tarnwick';
