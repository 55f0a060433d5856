"""prayer times --city "NAME, CC" [--date YYYY-MM-DD] [--method KEY] [--asr standard|hanafi] --json

Works out the day's prayer times for a city of CITIES, offline, from the sun's position. Prints
one JSON object: "city", "date", "zone", "method" and "times" (fajr, sunrise, dhuhr, asr, maghrib,
isha as "HH:MM" local time, null where the sun never reaches the angle). "prayer cities [QUERY]"
lists the cities. Exit status 2 with a one-line error for a city or date it does not know.
Standard library only: this runs under -I -S -B.

CITIES: one city per zone of tzdata's zone1970.tab; (name, country, latitude, longitude, zone,
Arabic name from ICU's Arabic zone names or None). tools/make-prayer-cities.py writes the list.
"""

import datetime
import json
import math
import sys
import unicodedata

# key: (fajr angle, isha angle or minutes after maghrib as "90 min", maghrib minutes after sunset)
METHODS = {
    "mwl": (18.0, 17.0, 0),
    "isna": (15.0, 15.0, 0),
    "egypt": (19.5, 17.5, 0),
    "makkah": (18.5, "90 min", 0),
    "karachi": (18.0, 18.0, 0),
    "tehran": (17.7, 14.0, 4.5),
    "morocco": (19.0, 17.0, 5),
    "gulf": (19.5, "90 min", 0),
    "kuwait": (18.0, 17.5, 0),
    "qatar": (18.0, "90 min", 0),
    "singapore": (20.0, 18.0, 0),
    "france": (12.0, 12.0, 0),
    "turkey": (18.0, 17.0, 0),
    "russia": (16.0, 15.0, 0),
    "dubai": (18.2, 18.2, 0),
}

CITIES = [
    ("Abidjan", "CI", 5.3167, -4.0333, "Africa/Abidjan", "أبيدجان"),
    ("Adak", "US", 51.88, -176.6581, "America/Adak", "أداك"),
    ("Adelaide", "AU", -34.9167, 138.5833, "Australia/Adelaide", "أديليد"),
    ("Algiers", "DZ", 36.7833, 3.05, "Africa/Algiers", "الجزائر"),
    ("Almaty", "KZ", 43.25, 76.95, "Asia/Almaty", "ألماتي"),
    ("Amman", "JO", 31.95, 35.9333, "Asia/Amman", "عمّان"),
    ("Anadyr", "RU", 64.75, 177.4833, "Asia/Anadyr", "أندير"),
    ("Anchorage", "US", 61.2181, -149.9003, "America/Anchorage", "أنشوراج"),
    ("Andorra", "AD", 42.5, 1.5167, "Europe/Andorra", "أندورا"),
    ("Apia", "WS", -13.8333, -171.7333, "Pacific/Apia", "أبيا"),
    ("Aqtau", "KZ", 44.5167, 50.2667, "Asia/Aqtau", "أكتاو"),
    ("Aqtobe", "KZ", 50.2833, 57.1667, "Asia/Aqtobe", "أكتوب"),
    ("Araguaina", "BR", -7.2, -48.2, "America/Araguaina", "أروجوانيا"),
    ("Ashgabat", "TM", 37.95, 58.3833, "Asia/Ashgabat", "عشق آباد"),
    ("Astrakhan", "RU", 46.35, 48.05, "Europe/Astrakhan", "أستراخان"),
    ("Asuncion", "PY", -25.2667, -57.6667, "America/Asuncion", "أسونسيون"),
    ("Athens", "GR", 37.9667, 23.7167, "Europe/Athens", "أثينا"),
    ("Atyrau", "KZ", 47.1167, 51.9333, "Asia/Atyrau", "أتيراو"),
    ("Auckland", "NZ", -36.8667, 174.7667, "Pacific/Auckland", "أوكلاند"),
    ("Azores", "PT", 37.7333, -25.6667, "Atlantic/Azores", "أزورس"),
    ("Baghdad", "IQ", 33.35, 44.4167, "Asia/Baghdad", "بغداد"),
    ("Bahia", "BR", -12.9833, -38.5167, "America/Bahia", "باهيا"),
    ("Bahia Banderas", "MX", 20.8, -105.25, "America/Bahia_Banderas", "باهيا بانديراس"),
    ("Baku", "AZ", 40.3833, 49.85, "Asia/Baku", "باكو"),
    ("Bangkok", "TH", 13.75, 100.5167, "Asia/Bangkok", "بانكوك"),
    ("Barbados", "BB", 13.1, -59.6167, "America/Barbados", "بربادوس"),
    ("Barnaul", "RU", 53.3667, 83.75, "Asia/Barnaul", "بارناول"),
    ("Beirut", "LB", 33.8833, 35.5, "Asia/Beirut", "بيروت"),
    ("Belem", "BR", -1.45, -48.4833, "America/Belem", "بلم"),
    ("Belgrade", "RS", 44.8333, 20.5, "Europe/Belgrade", "بلغراد"),
    ("Belize", "BZ", 17.5, -88.2, "America/Belize", "بليز"),
    ("Berlin", "DE", 52.5, 13.3667, "Europe/Berlin", "برلين"),
    ("Bermuda", "BM", 32.2833, -64.7667, "Atlantic/Bermuda", "برمودا"),
    ("Beulah", "US", 47.2642, -101.7778, "America/North_Dakota/Beulah", "بيولا، داكوتا الشمالية"),
    ("Bishkek", "KG", 42.9, 74.6, "Asia/Bishkek", "بشكيك"),
    ("Bissau", "GW", 11.85, -15.5833, "Africa/Bissau", "بيساو"),
    ("Boa Vista", "BR", 2.8167, -60.6667, "America/Boa_Vista", "باو فيستا"),
    ("Bogota", "CO", 4.6, -74.0833, "America/Bogota", "بوغوتا"),
    ("Boise", "US", 43.6136, -116.2025, "America/Boise", "بويس"),
    ("Bougainville", "PG", -6.2167, 155.5667, "Pacific/Bougainville", "بوغانفيل"),
    ("Brisbane", "AU", -27.4667, 153.0333, "Australia/Brisbane", "برسيبان"),
    ("Broken Hill", "AU", -31.95, 141.45, "Australia/Broken_Hill", "بروكن هيل"),
    ("Brussels", "BE", 50.8333, 4.3333, "Europe/Brussels", "بروكسل"),
    ("Bucharest", "RO", 44.4333, 26.1, "Europe/Bucharest", "بوخارست"),
    ("Budapest", "HU", 47.5, 19.0833, "Europe/Budapest", "بودابست"),
    ("Buenos Aires", "AR", -34.6, -58.45, "America/Argentina/Buenos_Aires", None),
    ("Cairo", "EG", 30.05, 31.25, "Africa/Cairo", "القاهرة"),
    ("Cambridge Bay", "CA", 69.1139, -105.0528, "America/Cambridge_Bay", "كامبرديج باي"),
    ("Campo Grande", "BR", -20.45, -54.6167, "America/Campo_Grande", "كومبو جراند"),
    ("Canary", "ES", 28.1, -15.4, "Atlantic/Canary", "كناري"),
    ("Cancun", "MX", 21.0833, -86.7667, "America/Cancun", "كانكون"),
    ("Cape Verde", "CV", 14.9167, -23.5167, "Atlantic/Cape_Verde", "الرأس الأخضر"),
    ("Caracas", "VE", 10.5, -66.9333, "America/Caracas", "كاراكاس"),
    ("Casablanca", "MA", 33.65, -7.5833, "Africa/Casablanca", "الدار البيضاء"),
    ("Casey", "AQ", -66.2833, 110.5167, "Antarctica/Casey", "كاساي"),
    ("Catamarca", "AR", -28.4667, -65.7833, "America/Argentina/Catamarca", None),
    ("Cayenne", "GF", 4.9333, -52.3333, "America/Cayenne", "كايين"),
    ("Center", "US", 47.1164, -101.2992, "America/North_Dakota/Center", "سنتر"),
    ("Ceuta", "ES", 35.8833, -5.3167, "Africa/Ceuta", "سيتا"),
    ("Chagos", "IO", -7.3333, 72.4167, "Indian/Chagos", "تشاغوس"),
    ("Chatham", "NZ", -43.95, -176.55, "Pacific/Chatham", "تشاثام"),
    ("Chicago", "US", 41.85, -87.65, "America/Chicago", "شيكاغو"),
    ("Chihuahua", "MX", 28.6333, -106.0833, "America/Chihuahua", "تشيواوا"),
    ("Chisinau", "MD", 47.0, 28.8333, "Europe/Chisinau", "تشيسيناو"),
    ("Chita", "RU", 52.05, 113.4667, "Asia/Chita", "تشيتا"),
    ("Ciudad Juarez", "MX", 31.7333, -106.4833, "America/Ciudad_Juarez", None),
    ("Colombo", "LK", 6.9333, 79.85, "Asia/Colombo", "كولومبو"),
    ("Cordoba", "AR", -31.4, -64.1833, "America/Argentina/Cordoba", None),
    ("Costa Rica", "CR", 9.9333, -84.0833, "America/Costa_Rica", "كوستاريكا"),
    ("Coyhaique", "CL", -45.5667, -72.0667, "America/Coyhaique", None),
    ("Cuiaba", "BR", -15.5833, -56.0833, "America/Cuiaba", "كيابا"),
    ("Damascus", "SY", 33.5, 36.3, "Asia/Damascus", "دمشق"),
    ("Danmarkshavn", "GL", 76.7667, -18.6667, "America/Danmarkshavn", "دانمرك شافن"),
    ("Darwin", "AU", -12.4667, 130.8333, "Australia/Darwin", "دارون"),
    ("Davis", "AQ", -68.5833, 77.9667, "Antarctica/Davis", "دافيز"),
    ("Dawson", "CA", 64.0667, -139.4167, "America/Dawson", "داوسان"),
    ("Dawson Creek", "CA", 55.7667, -120.2333, "America/Dawson_Creek", "داوسن كريك"),
    ("Denver", "US", 39.7392, -104.9842, "America/Denver", "دنفر"),
    ("Detroit", "US", 42.3314, -83.0458, "America/Detroit", "ديترويت"),
    ("Dhaka", "BD", 23.7167, 90.4167, "Asia/Dhaka", "دكا"),
    ("Dili", "TL", -8.55, 125.5833, "Asia/Dili", "ديلي"),
    ("Dubai", "AE", 25.3, 55.3, "Asia/Dubai", "دبي"),
    ("Dublin", "IE", 53.3333, -6.25, "Europe/Dublin", "دبلن"),
    ("Dushanbe", "TJ", 38.5833, 68.8, "Asia/Dushanbe", "دوشانبي"),
    ("Easter", "CL", -27.15, -109.4333, "Pacific/Easter", "استر"),
    ("Edmonton", "CA", 53.55, -113.4667, "America/Edmonton", "ايدمونتون"),
    ("Efate", "VU", -17.6667, 168.4167, "Pacific/Efate", "إيفات"),
    ("Eirunepe", "BR", -6.6667, -69.8667, "America/Eirunepe", "ايرونبي"),
    ("El Aaiun", "EH", 27.15, -13.2, "Africa/El_Aaiun", "العيون"),
    ("El Salvador", "SV", 13.7, -89.2, "America/El_Salvador", "السلفادور"),
    ("Eucla", "AU", -31.7167, 128.8667, "Australia/Eucla", "أوكلا"),
    ("Fakaofo", "TK", -9.3667, -171.2333, "Pacific/Fakaofo", "فاكاوفو"),
    ("Famagusta", "CY", 35.1167, 33.95, "Asia/Famagusta", "فاماغوستا"),
    ("Faroe", "FO", 62.0167, -6.7667, "Atlantic/Faroe", None),
    ("Fiji", "FJ", -18.1333, 178.4167, "Pacific/Fiji", "فيجي"),
    ("Fort Nelson", "CA", 58.8, -122.7, "America/Fort_Nelson", "فورت نيلسون"),
    ("Fortaleza", "BR", -3.7167, -38.5, "America/Fortaleza", "فورتاليزا"),
    ("Galapagos", "EC", -0.9, -89.6, "Pacific/Galapagos", "جلاباجوس"),
    ("Gambier", "PF", -23.1333, -134.95, "Pacific/Gambier", "جامبير"),
    ("Gaza", "PS", 31.5, 34.4667, "Asia/Gaza", "غزة"),
    ("Gibraltar", "GI", 36.1333, -5.35, "Europe/Gibraltar", "جبل طارق"),
    ("Glace Bay", "CA", 46.2, -59.95, "America/Glace_Bay", "جلاس باي"),
    ("Goose Bay", "CA", 53.3333, -60.4167, "America/Goose_Bay", "جوس باي"),
    ("Grand Turk", "TC", 21.4667, -71.1333, "America/Grand_Turk", "غراند ترك"),
    ("Guadalcanal", "SB", -9.5333, 160.2, "Pacific/Guadalcanal", "غوادالكانال"),
    ("Guam", "GU", 13.4667, 144.75, "Pacific/Guam", "غوام"),
    ("Guatemala", "GT", 14.6333, -90.5167, "America/Guatemala", "غواتيمالا"),
    ("Guayaquil", "EC", -2.1667, -79.8333, "America/Guayaquil", "غواياكويل"),
    ("Guyana", "GY", 6.8, -58.1667, "America/Guyana", "غيانا"),
    ("Halifax", "CA", 44.65, -63.6, "America/Halifax", "هاليفاكس"),
    ("Havana", "CU", 23.1333, -82.3667, "America/Havana", "هافانا"),
    ("Hebron", "PS", 31.5333, 35.095, "Asia/Hebron", "هيبرون (مدينة الخليل)"),
    ("Helsinki", "FI", 60.1667, 24.9667, "Europe/Helsinki", "هلسنكي"),
    ("Hermosillo", "MX", 29.0667, -110.9667, "America/Hermosillo", "هيرموسيلو"),
    ("Ho Chi Minh", "VN", 10.75, 106.6667, "Asia/Ho_Chi_Minh", None),
    ("Hobart", "AU", -42.8833, 147.3167, "Australia/Hobart", "هوبارت"),
    ("Hong Kong", "HK", 22.2833, 114.15, "Asia/Hong_Kong", "هونغ كونغ"),
    ("Honolulu", "US", 21.3069, -157.8583, "Pacific/Honolulu", "هونولولو"),
    ("Hovd", "MN", 48.0167, 91.65, "Asia/Hovd", "هوفد"),
    ("Indianapolis", "US", 39.7683, -86.1581, "America/Indiana/Indianapolis", None),
    ("Inuvik", "CA", 68.3497, -133.7167, "America/Inuvik", "اينوفيك"),
    ("Iqaluit", "CA", 63.7333, -68.4667, "America/Iqaluit", "اكويلت"),
    ("Irkutsk", "RU", 52.2667, 104.3333, "Asia/Irkutsk", "ايركيتسك"),
    ("Istanbul", "TR", 41.0167, 28.9667, "Europe/Istanbul", "إسطنبول"),
    ("Jakarta", "ID", -6.1667, 106.8, "Asia/Jakarta", "جاكرتا"),
    ("Jamaica", "JM", 17.9681, -76.7933, "America/Jamaica", "جامايكا"),
    ("Jayapura", "ID", -2.5333, 140.7, "Asia/Jayapura", "جايابيورا"),
    ("Jerusalem", "IL", 31.7806, 35.2239, "Asia/Jerusalem", "القدس"),
    ("Johannesburg", "ZA", -26.25, 28.0, "Africa/Johannesburg", "جوهانسبرغ"),
    ("Juba", "SS", 4.85, 31.6167, "Africa/Juba", "جوبا"),
    ("Jujuy", "AR", -24.1833, -65.3, "America/Argentina/Jujuy", None),
    ("Juneau", "US", 58.3019, -134.4197, "America/Juneau", "جوني"),
    ("Kabul", "AF", 34.5167, 69.2, "Asia/Kabul", "كابول"),
    ("Kaliningrad", "RU", 54.7167, 20.5, "Europe/Kaliningrad", "كالينجراد"),
    ("Kamchatka", "RU", 53.0167, 158.65, "Asia/Kamchatka", "كامتشاتكا"),
    ("Kanton", "KI", -2.7833, -171.7167, "Pacific/Kanton", "كانتون"),
    ("Karachi", "PK", 24.8667, 67.05, "Asia/Karachi", "كراتشي"),
    ("Kathmandu", "NP", 27.7167, 85.3167, "Asia/Kathmandu", None),
    ("Khandyga", "RU", 62.6564, 135.5539, "Asia/Khandyga", "خانديجا"),
    ("Khartoum", "SD", 15.6, 32.5333, "Africa/Khartoum", "الخرطوم"),
    ("Kiritimati", "KI", 1.8667, -157.3333, "Pacific/Kiritimati", "كيريتي ماتي"),
    ("Kirov", "RU", 58.6, 49.65, "Europe/Kirov", "كيروف"),
    ("Knox", "US", 41.2958, -86.625, "America/Indiana/Knox", "كونكس"),
    ("Kolkata", "IN", 22.5333, 88.3667, "Asia/Kolkata", None),
    ("Kosrae", "FM", 5.3167, 162.9833, "Pacific/Kosrae", "كوسرا"),
    ("Krasnoyarsk", "RU", 56.0167, 92.8333, "Asia/Krasnoyarsk", "كراسنويارسك"),
    ("Kuching", "MY", 1.55, 110.3333, "Asia/Kuching", "كيشينج"),
    ("Kwajalein", "MH", 9.0833, 167.3333, "Pacific/Kwajalein", "كواجالين"),
    ("Kyiv", "UA", 50.4333, 30.5167, "Europe/Kyiv", None),
    ("La Paz", "BO", -16.5, -68.15, "America/La_Paz", "لا باز"),
    ("La Rioja", "AR", -29.4333, -66.85, "America/Argentina/La_Rioja", "لا ريوجا"),
    ("Lagos", "NG", 6.45, 3.4, "Africa/Lagos", "لاغوس"),
    ("Lima", "PE", -12.05, -77.05, "America/Lima", "ليما"),
    ("Lindeman", "AU", -20.2667, 149.0, "Australia/Lindeman", "ليندمان"),
    ("Lisbon", "PT", 38.7167, -9.1333, "Europe/Lisbon", "لشبونة"),
    ("London", "GB", 51.5083, -0.1253, "Europe/London", "لندن"),
    ("Lord Howe", "AU", -31.55, 159.0833, "Australia/Lord_Howe", "لورد هاو"),
    ("Los Angeles", "US", 34.0522, -118.2428, "America/Los_Angeles", "لوس انجلوس"),
    ("Louisville", "US", 38.2542, -85.7594, "America/Kentucky/Louisville", None),
    ("Macau", "MO", 22.1972, 113.5417, "Asia/Macau", "ماكاو"),
    ("Maceio", "BR", -9.6667, -35.7167, "America/Maceio", "ماشيو"),
    ("Macquarie", "AU", -54.5, 158.95, "Antarctica/Macquarie", "ماكواري"),
    ("Madeira", "PT", 32.6333, -16.9, "Atlantic/Madeira", "ماديرا"),
    ("Madrid", "ES", 40.4, -3.6833, "Europe/Madrid", "مدريد"),
    ("Magadan", "RU", 59.5667, 150.8, "Asia/Magadan", "مجادن"),
    ("Makassar", "ID", -5.1167, 119.4, "Asia/Makassar", "ماكسار"),
    ("Maldives", "MV", 4.1667, 73.5, "Indian/Maldives", "المالديف"),
    ("Malta", "MT", 35.9, 14.5167, "Europe/Malta", "مالطة"),
    ("Managua", "NI", 12.15, -86.2833, "America/Managua", "ماناغوا"),
    ("Manaus", "BR", -3.1333, -60.0167, "America/Manaus", "ماناوس"),
    ("Manila", "PH", 14.5867, 120.9678, "Asia/Manila", "مانيلا"),
    ("Maputo", "MZ", -25.9667, 32.5833, "Africa/Maputo", "مابوتو"),
    ("Marengo", "US", 38.3756, -86.3447, "America/Indiana/Marengo", "مارنجو"),
    ("Marquesas", "PF", -9.0, -139.5, "Pacific/Marquesas", "ماركيساس"),
    ("Martinique", "MQ", 14.6, -61.0833, "America/Martinique", "المارتينيك"),
    ("Matamoros", "MX", 25.8333, -97.5, "America/Matamoros", "ماتاموروس"),
    ("Mauritius", "MU", -20.1667, 57.5, "Indian/Mauritius", "موريشيوس"),
    ("Mawson", "AQ", -67.6, 62.8833, "Antarctica/Mawson", "ماوسون"),
    ("Mazatlan", "MX", 23.2167, -106.4167, "America/Mazatlan", "مازاتلان"),
    ("Melbourne", "AU", -37.8167, 144.9667, "Australia/Melbourne", "ميلبورن"),
    ("Mendoza", "AR", -32.8833, -68.8167, "America/Argentina/Mendoza", None),
    ("Menominee", "US", 45.1078, -87.6142, "America/Menominee", "مينوميني"),
    ("Merida", "MX", 20.9667, -89.6167, "America/Merida", "ميريدا"),
    ("Metlakatla", "US", 55.1269, -131.5764, "America/Metlakatla", "ميتلاكاتلا"),
    ("Mexico City", "MX", 19.4, -99.15, "America/Mexico_City", "مكسيكو سيتي"),
    ("Minsk", "BY", 53.9, 27.5667, "Europe/Minsk", "مينسك"),
    ("Miquelon", "PM", 47.05, -56.3333, "America/Miquelon", "مكويلون"),
    ("Moncton", "CA", 46.1, -64.7833, "America/Moncton", "وينكتون"),
    ("Monrovia", "LR", 6.3, -10.7833, "Africa/Monrovia", "مونروفيا"),
    ("Monterrey", "MX", 25.6667, -100.3167, "America/Monterrey", "مونتيري"),
    ("Montevideo", "UY", -34.9092, -56.2125, "America/Montevideo", "مونتفيديو"),
    ("Monticello", "US", 36.8297, -84.8492, "America/Kentucky/Monticello", "مونتيسيلو"),
    ("Moscow", "RU", 55.7558, 37.6178, "Europe/Moscow", "موسكو"),
    ("Nairobi", "KE", -1.2833, 36.8167, "Africa/Nairobi", "نيروبي"),
    ("Nauru", "NR", -0.5167, 166.9167, "Pacific/Nauru", "ناورو"),
    ("Ndjamena", "TD", 12.1167, 15.05, "Africa/Ndjamena", "نجامينا"),
    ("New Salem", "US", 46.845, -101.4108, "America/North_Dakota/New_Salem", "نيو ساليم"),
    ("New York", "US", 40.7142, -74.0064, "America/New_York", "نيويورك"),
    ("Nicosia", "CY", 35.1667, 33.3667, "Asia/Nicosia", "نيقوسيا"),
    ("Niue", "NU", -19.0167, -169.9167, "Pacific/Niue", "نيوي"),
    ("Nome", "US", 64.5011, -165.4064, "America/Nome", "نوم"),
    ("Norfolk", "NF", -29.05, 167.9667, "Pacific/Norfolk", "نورفولك"),
    ("Noronha", "BR", -3.85, -32.4167, "America/Noronha", "نوروناه"),
    ("Noumea", "NC", -22.2667, 166.45, "Pacific/Noumea", "نوميا"),
    ("Novokuznetsk", "RU", 53.75, 87.1167, "Asia/Novokuznetsk", "نوفوكوزنتسك"),
    ("Novosibirsk", "RU", 55.0333, 82.9167, "Asia/Novosibirsk", "نوفوسبيرسك"),
    ("Nuuk", "GL", 64.1833, -51.7333, "America/Nuuk", None),
    ("Ojinaga", "MX", 29.5667, -104.4167, "America/Ojinaga", "أوجيناجا"),
    ("Omsk", "RU", 55.0, 73.4, "Asia/Omsk", "أومسك"),
    ("Oral", "KZ", 51.2167, 51.35, "Asia/Oral", "أورال"),
    ("Pago Pago", "AS", -14.2667, -170.7, "Pacific/Pago_Pago", "باغو باغو"),
    ("Palau", "PW", 7.3333, 134.4833, "Pacific/Palau", "بالاو"),
    ("Palmer", "AQ", -64.8, -64.1, "Antarctica/Palmer", "بالمير"),
    ("Panama", "PA", 8.9667, -79.5333, "America/Panama", "بنما"),
    ("Paramaribo", "SR", 5.8333, -55.1667, "America/Paramaribo", "باراماريبو"),
    ("Paris", "FR", 48.8667, 2.3333, "Europe/Paris", "باريس"),
    ("Perth", "AU", -31.95, 115.85, "Australia/Perth", "برثا"),
    ("Petersburg", "US", 38.4919, -87.2786, "America/Indiana/Petersburg", "بيترسبرغ"),
    ("Phoenix", "US", 33.4483, -112.0733, "America/Phoenix", "فينكس"),
    ("Pitcairn", "PN", -25.0667, -130.0833, "Pacific/Pitcairn", "بيتكيرن"),
    ("Pontianak", "ID", -0.0333, 109.3333, "Asia/Pontianak", "بونتيانك"),
    ("Port Moresby", "PG", -9.5, 147.1667, "Pacific/Port_Moresby", "بور مورسبي"),
    ("Port-au-Prince", "HT", 18.5333, -72.3333, "America/Port-au-Prince", "بورت أو برنس"),
    ("Porto Velho", "BR", -8.7667, -63.9, "America/Porto_Velho", "بورتو فيلو"),
    ("Prague", "CZ", 50.0833, 14.4333, "Europe/Prague", "براغ"),
    ("Puerto Rico", "PR", 18.4683, -66.1061, "America/Puerto_Rico", "بورتوريكو"),
    ("Punta Arenas", "CL", -53.15, -70.9167, "America/Punta_Arenas", "بونتا أريناز"),
    ("Pyongyang", "KP", 39.0167, 125.75, "Asia/Pyongyang", "بيونغ يانغ"),
    ("Qatar", "QA", 25.2833, 51.5333, "Asia/Qatar", "قطر"),
    ("Qostanay", "KZ", 53.2, 63.6167, "Asia/Qostanay", "قوستاناي"),
    ("Qyzylorda", "KZ", 44.8, 65.4667, "Asia/Qyzylorda", "كيزيلوردا"),
    ("Rankin Inlet", "CA", 62.8167, -92.0831, "America/Rankin_Inlet", "رانكن انلت"),
    ("Rarotonga", "CK", -21.2333, -159.7667, "Pacific/Rarotonga", "راروتونغا"),
    ("Recife", "BR", -8.05, -34.9, "America/Recife", "ريسيف"),
    ("Regina", "CA", 50.4, -104.65, "America/Regina", "ريجينا"),
    ("Resolute", "CA", 74.6956, -94.8292, "America/Resolute", "ريزولوت"),
    ("Riga", "LV", 56.95, 24.1, "Europe/Riga", "ريغا"),
    ("Rio Branco", "BR", -9.9667, -67.8, "America/Rio_Branco", "ريوبرانكو"),
    ("Rio Gallegos", "AR", -51.6333, -69.2167, "America/Argentina/Rio_Gallegos", "ريو جالييوس"),
    ("Riyadh", "SA", 24.6333, 46.7167, "Asia/Riyadh", "الرياض"),
    ("Rome", "IT", 41.9, 12.4833, "Europe/Rome", "روما"),
    ("Rothera", "AQ", -67.5667, -68.1333, "Antarctica/Rothera", "روثيرا"),
    ("Sakhalin", "RU", 46.9667, 142.7, "Asia/Sakhalin", "سكالين"),
    ("Salta", "AR", -24.7833, -65.4167, "America/Argentina/Salta", "سالطا"),
    ("Samara", "RU", 53.2, 50.15, "Europe/Samara", "سمراء"),
    ("Samarkand", "UZ", 39.6667, 66.8, "Asia/Samarkand", "سمرقند"),
    ("San Juan", "AR", -31.5333, -68.5167, "America/Argentina/San_Juan", "سان خوان"),
    ("San Luis", "AR", -33.3167, -66.35, "America/Argentina/San_Luis", "سان لويس"),
    ("Santarem", "BR", -2.4333, -54.8667, "America/Santarem", "سانتاريم"),
    ("Santiago", "CL", -33.45, -70.6667, "America/Santiago", "سانتياغو"),
    ("Santo Domingo", "DO", 18.4667, -69.9, "America/Santo_Domingo", "سانتو دومينغو"),
    ("Sao Paulo", "BR", -23.5333, -46.6167, "America/Sao_Paulo", "ساو باولو"),
    ("Sao Tome", "ST", 0.3333, 6.7333, "Africa/Sao_Tome", "ساو تومي"),
    ("Saratov", "RU", 51.5667, 46.0333, "Europe/Saratov", "ساراتوف"),
    ("Scoresbysund", "GL", 70.4833, -21.9667, "America/Scoresbysund", "سكورسبيسند"),
    ("Seoul", "KR", 37.55, 126.9667, "Asia/Seoul", "سول"),
    ("Shanghai", "CN", 31.2333, 121.4667, "Asia/Shanghai", "شنغهاي"),
    ("Simferopol", "RU", 44.95, 34.1, "Europe/Simferopol", "سيمفروبول"),
    ("Singapore", "SG", 1.2833, 103.85, "Asia/Singapore", "سنغافورة"),
    ("Sitka", "US", 57.1764, -135.3019, "America/Sitka", "سيتكا"),
    ("Sofia", "BG", 42.6833, 23.3167, "Europe/Sofia", "صوفيا"),
    ("South Georgia", "GS", -54.2667, -36.5333, "Atlantic/South_Georgia", "جورجيا الجنوبية"),
    ("Srednekolymsk", "RU", 67.4667, 153.7167, "Asia/Srednekolymsk", "سريدنكوليمسك"),
    ("St Johns", "CA", 47.5667, -52.7167, "America/St_Johns", "سانت جونس"),
    ("Stanley", "FK", -51.7, -57.85, "Atlantic/Stanley", "استانلي"),
    ("Swift Current", "CA", 50.2833, -107.8333, "America/Swift_Current", "سوفت كارنت"),
    ("Sydney", "AU", -33.8667, 151.2167, "Australia/Sydney", "سيدني"),
    ("Tahiti", "PF", -17.5333, -149.5667, "Pacific/Tahiti", "تاهيتي"),
    ("Taipei", "TW", 25.05, 121.5, "Asia/Taipei", "تايبيه"),
    ("Tallinn", "EE", 59.4167, 24.75, "Europe/Tallinn", "تالين"),
    ("Tarawa", "KI", 1.4167, 173.0, "Pacific/Tarawa", "تاراوا"),
    ("Tashkent", "UZ", 41.3333, 69.3, "Asia/Tashkent", "طشقند"),
    ("Tbilisi", "GE", 41.7167, 44.8167, "Asia/Tbilisi", "تبليسي"),
    ("Tegucigalpa", "HN", 14.1, -87.2167, "America/Tegucigalpa", "تيغوسيغالبا"),
    ("Tehran", "IR", 35.6667, 51.4333, "Asia/Tehran", "طهران"),
    ("Tell City", "US", 37.9531, -86.7614, "America/Indiana/Tell_City", "مدينة تل، إنديانا"),
    ("Thimphu", "BT", 27.4667, 89.65, "Asia/Thimphu", "تيمفو"),
    ("Thule", "GL", 76.5667, -68.7833, "America/Thule", "ثيل"),
    ("Tijuana", "MX", 32.5333, -117.0167, "America/Tijuana", "تيخوانا"),
    ("Tirane", "AL", 41.3333, 19.8333, "Europe/Tirane", "تيرانا"),
    ("Tokyo", "JP", 35.6544, 139.7447, "Asia/Tokyo", "طوكيو"),
    ("Tomsk", "RU", 56.5, 84.9667, "Asia/Tomsk", "تومسك"),
    ("Tongatapu", "TO", -21.1333, -175.2, "Pacific/Tongatapu", "تونغاتابو"),
    ("Toronto", "CA", 43.65, -79.3833, "America/Toronto", "تورونتو"),
    ("Tripoli", "LY", 32.9, 13.1833, "Africa/Tripoli", "طرابلس"),
    ("Troll", "AQ", -72.0114, 2.535, "Antarctica/Troll", "ترول"),
    ("Tucuman", "AR", -26.8167, -65.2167, "America/Argentina/Tucuman", "تاكمان"),
    ("Tunis", "TN", 36.8, 10.1833, "Africa/Tunis", "تونس"),
    ("Ulaanbaatar", "MN", 47.9167, 106.8833, "Asia/Ulaanbaatar", "آلانباتار"),
    ("Ulyanovsk", "RU", 54.3333, 48.4, "Europe/Ulyanovsk", "أوليانوفسك"),
    ("Urumqi", "CN", 43.8, 87.5833, "Asia/Urumqi", "أرومكي"),
    ("Ushuaia", "AR", -54.8, -68.3, "America/Argentina/Ushuaia", "أشوا"),
    ("Ust-Nera", "RU", 64.5603, 143.2267, "Asia/Ust-Nera", "أوست نيرا"),
    ("Vancouver", "CA", 49.2667, -123.1167, "America/Vancouver", "فانكوفر"),
    ("Vevay", "US", 38.7478, -85.0672, "America/Indiana/Vevay", "فيفاي"),
    ("Vienna", "AT", 48.2167, 16.3333, "Europe/Vienna", "فيينا"),
    ("Vilnius", "LT", 54.6833, 25.3167, "Europe/Vilnius", "فيلنيوس"),
    ("Vincennes", "US", 38.6772, -87.5286, "America/Indiana/Vincennes", "فينسينس"),
    ("Vladivostok", "RU", 43.1667, 131.9333, "Asia/Vladivostok", "فلاديفوستك"),
    ("Volgograd", "RU", 48.7333, 44.4167, "Europe/Volgograd", "فولوجراد"),
    ("Vostok", "AQ", -78.4, 106.9, "Antarctica/Vostok", "فوستوك"),
    ("Warsaw", "PL", 52.25, 21.0, "Europe/Warsaw", "وارسو"),
    ("Whitehorse", "CA", 60.7167, -135.05, "America/Whitehorse", "وايت هورس"),
    ("Winamac", "US", 41.0514, -86.6031, "America/Indiana/Winamac", "ويناماك"),
    ("Windhoek", "NA", -22.5667, 17.1, "Africa/Windhoek", "ويندهوك"),
    ("Winnipeg", "CA", 49.8833, -97.15, "America/Winnipeg", "وينيبيج"),
    ("Yakutat", "US", 59.5469, -139.7272, "America/Yakutat", "ياكوتات"),
    ("Yakutsk", "RU", 62.0, 129.6667, "Asia/Yakutsk", "ياكتسك"),
    ("Yangon", "MM", 16.7833, 96.1667, "Asia/Yangon", None),
    ("Yekaterinburg", "RU", 56.85, 60.6, "Asia/Yekaterinburg", "يكاترنبيرج"),
    ("Yerevan", "AM", 40.1833, 44.5, "Asia/Yerevan", "يريفان"),
    ("Zurich", "CH", 47.3833, 8.5333, "Europe/Zurich", "زيورخ"),
]


def fold(text):
    text = unicodedata.normalize("NFKD", text.strip().lower())
    text = "".join(c for c in text if unicodedata.combining(c) == 0)
    text = text.replace("\u0629", "\u0647").replace("\u0649", "\u064a").replace("\u0640", "")
    return " ".join(text.replace("-", " ").replace("'", "").split(" ")).strip()


def find(text):
    folded = " ".join(p for p in fold(text).split(" ") if p)
    code = None
    if "," in folded:
        name, _, code = folded.rpartition(",")
        name, code = name.strip(), code.strip()
    else:
        name = folded
    for city in CITIES:
        names = [fold(city[0])] + ([fold(city[5])] if city[5] else [])
        if name in names and (code is None or code == city[1].lower()):
            return city
    return None


def sun(jd):
    d = jd - 2451545.0
    g = math.radians((357.529 + 0.98560028 * d) % 360)
    q = (280.459 + 0.98564736 * d) % 360
    lam = math.radians((q + 1.915 * math.sin(g) + 0.020 * math.sin(2 * g)) % 360)
    e = math.radians(23.439 - 0.00000036 * d)
    ra = math.degrees(math.atan2(math.cos(e) * math.sin(lam), math.cos(lam))) / 15.0
    decl = math.asin(math.sin(e) * math.sin(lam))
    eqt = q / 15.0 - (ra % 24)
    return decl, eqt


def hour_angle(angle, lat, decl):
    """Hours from noon until the sun is `angle` degrees below (positive) the horizon."""
    cos_h = (-math.sin(math.radians(angle)) - math.sin(math.radians(lat)) * math.sin(decl)) / (
        math.cos(math.radians(lat)) * math.cos(decl))
    if cos_h < -1 or cos_h > 1:
        return None
    return math.degrees(math.acos(cos_h)) / 15.0


def times(city, day, method, asr):
    _, _, lat, lon, zone, _ = city
    fajr_angle, isha_rule, maghrib_after = METHODS[method]
    jd = day.toordinal() + 1721424.5 - lon / 360.0
    decl, eqt = sun(jd)
    noon = 12 - lon / 15.0 - eqt  # UTC hours
    shadow = 2 if asr == "hanafi" else 1
    asr_angle = -math.degrees(math.atan(1 / (shadow + math.tan(abs(math.radians(lat) - decl)))))
    sunset_h = hour_angle(0.833, lat, decl)
    out = {
        "fajr": (noon - hour_angle(fajr_angle, lat, decl)) if hour_angle(fajr_angle, lat, decl) else None,
        "sunrise": (noon - sunset_h) if sunset_h else None,
        "dhuhr": noon + 1 / 60,
        "asr": (noon + hour_angle(asr_angle, lat, decl)) if hour_angle(asr_angle, lat, decl) else None,
        "maghrib": (noon + sunset_h + maghrib_after / 60) if sunset_h else None,
    }
    if isinstance(isha_rule, str):
        out["isha"] = (out["maghrib"] + int(isha_rule.split()[0]) / 60) if out["maghrib"] is not None else None
    else:
        h = hour_angle(isha_rule, lat, decl)
        out["isha"] = (noon + h) if h else None
    try:
        import zoneinfo
        tz = zoneinfo.ZoneInfo(zone)
    except Exception:
        tz = datetime.timezone.utc
    base = datetime.datetime(day.year, day.month, day.day, tzinfo=datetime.timezone.utc)
    words = {}
    for key, hours in out.items():
        if hours is None:
            words[key] = None
            continue
        moment = (base + datetime.timedelta(hours=hours)).astimezone(tz)
        words[key] = moment.strftime("%H:%M")
    return words


def fail(text):
    print("prayer: " + text, file=sys.stderr)
    return 2


def main(argv):
    if not argv or argv[0] not in ("times", "cities"):
        return fail("usage: prayer times --city \"NAME, CC\" [--date D] [--method M] [--asr A] --json")
    if argv[0] == "cities":
        query = fold(" ".join(argv[1:])) if len(argv) > 1 else ""
        rows = [c for c in CITIES if not query or query in fold(c[0]) or (c[5] and query in fold(c[5]))]
        print(json.dumps([{"name": c[0], "country": c[1], "zone": c[4], "arabic": c[5]} for c in rows],
                         ensure_ascii=False))
        return 0
    opts = {"--city": None, "--date": None, "--method": "mwl", "--asr": "standard"}
    i = 1
    while i < len(argv):
        if argv[i] == "--json":
            i += 1
            continue
        if argv[i] not in opts or i + 1 >= len(argv):
            return fail("unknown option " + argv[i])
        opts[argv[i]] = argv[i + 1]
        i += 2
    if not opts["--city"]:
        return fail("no city given")
    city = find(opts["--city"])
    if city is None:
        return fail("unknown city")
    if opts["--method"] not in METHODS:
        return fail("unknown method")
    if opts["--asr"] not in ("standard", "hanafi"):
        return fail("asr is standard or hanafi")
    try:
        day = datetime.date.fromisoformat(opts["--date"]) if opts["--date"] else datetime.date.today()
    except ValueError:
        return fail("date is YYYY-MM-DD")
    print(json.dumps({"city": "%s, %s" % (city[0], city[1]), "date": day.isoformat(), "zone": city[4],
                      "method": opts["--method"], "times": times(city, day, opts["--method"], opts["--asr"])},
                     ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
